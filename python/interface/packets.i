// SPDX-License-Identifier: BSD-3-Clause
// One packet of the archive: TMPacket.
// Included by python/cvekutil.i, in its order.

// ---------------------------------------------------------------- packet
namespace GseLib {
class TMPacket;
class MsgLogLine;
typedef std::shared_ptr<TMPacket> TMPacketPtr;
}

namespace cvekutil {
class TMPacket {
public:
    TMPacket(GseLib::TMPacketPtr tmPacketPtr, KorGse::MarkerCache const *markerCachePtr);

    %feature("docstring") _raw_packet "Returns the packet bytes as a list of ints.";
    std::vector<int> _raw_packet() const;
    %feature("docstring") get_type "Returns the packet type byte from the packet header, with the GSE \ncreated bit masked out.";
    int get_type() const;
    %feature("docstring") full_type "Returns the packet type byte from the packet header, which includes \nthe GSE created bit.";
    int full_type() const;
    %feature("docstring") total_length "Returns the total number of bytes of this packet, which includes the 8 \nbyte header and the 4 byte checksum.";
    int total_length() const;
    %feature("docstring") length "Returns the number of bytes of the data segment of this packet, not \nincluding the 8 byte header nor the 4 byte checksum.";
    int length() const;
    %feature("docstring") checksum "Returns the checksum at the end of this packet.";
    unsigned int checksum() const;
    %feature("docstring") gse_created "Returns True if the GSE-created bit is set in the packet header, and \nFalse otherwise.";
    bool gse_created() const;
    %feature("docstring") sequence "Returns the packet sequence count (a one-byte value in the packet header).";
    int sequence() const;
    %feature("docstring") sclk "For a ccsds archive: the whole seconds of its time item (Unix seconds when the\nitem's row names a clock), 0 without one. For the instruments' archives:\nReturns the FSW timestamp of this packet (a number of 100us ticks).";
    unsigned int sclk() const;
    %feature("docstring") index "Returns the 0-based index of this packet within the TMFile.";
    int index() const;
    %feature("noautodoc") marker_id;
    int marker_id() const;
    %feature("noautodoc") tarq_marker_index;
    int tarq_marker_index() const;
    %feature("docstring") unix_timestamp "Returns this packet's Unix timestamp (a number of seconds.)";
    double unix_timestamp() const;
    %feature("docstring") relative_timestamp "Returns this packet's relative timestamp (a number of seconds).";
    double relative_timestamp() const;
    %feature("docstring") marker_text "Returns the text of the 'real' marker that precedes this packet.";
    std::string marker_text() const;
    %feature("docstring") get_meta_markers "Returns a list of the meta markers that apply to this packet.";
    std::vector<KorGse::MetaMarker> get_meta_markers() const;
    std::vector<cvekutil::TMDatapoint> all_raw_data(int hkid);
    std::vector<cvekutil::TMDatapoint> all_eng_data(int hkid);
    std::vector<cvekutil::TMDatapoint> all_sci_data(int hkid);
    %feature("docstring") all_data "The item's samples in this packet, by its id or its name 'SUB_SYSTEM:NAME'\n(a name the database lacks raises KeyError), in mode RAW, ENG or SCI (the\ndefault).\nIf you want anything other than science data, use all_raw_data() or\nall_eng_data().";
    // A name is turned into its id before the flat function is called, so
    // that its prototypes stay the id's two.
    %feature("pythonprepend") all_data %{
        if args and isinstance(args[0], str):
            args = (_cvekutil.TMPacket_item_id(self, args[0]),) + args[1:]
    %}
    std::vector<cvekutil::TMDatapoint> all_data(int hkid, int mode = Gse::Sci);
    %feature("docstring") item_id "The id of the item named 'SUB_SYSTEM:NAME' in the database of this packet's\narchive; a name the database lacks raises KeyError.";
    int item_id(std::string const &name) const;
    %feature("docstring") raw_message "If this packet is a message log packet, then this method will return \nthe raw message log string (i.e., no sanitization will occur).";
    std::string raw_message() const;
};
}

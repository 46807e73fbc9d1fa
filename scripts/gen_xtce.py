#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""XTCE documents in the standard's common forms, and CCSDS packets that
place values by bit, for the tests of the XTCE reader. Run as a script it
writes the fuzz corpus (fuzz/corpus/fuzz_xtce)."""
import pathlib
import struct
import sys
from xml.sax.saxutils import escape, quoteattr

NS = "http://www.omg.org/spec/XTCE/20180204"
# The CCSDS primary header, as an abstract container: name, bits.
HEADER = [("VERSION", 3), ("TYPE", 1), ("SEC_HDR_FLAG", 1), ("APID", 11), ("SEQ_FLAGS", 2), ("SEQ_COUNT", 14),
          ("LENGTH", 16)]


def integer(name, bits, signed=False, lsb=False, poly=None, units=""):
    order = ' byteOrder="leastSignificantByteFirst"' if lsb else ""
    cal = ""
    if poly:
        terms = "".join('<xtce:Term coefficient="%r" exponent="%d"/>' % (c, e) for e, c in enumerate(poly))
        cal = "<xtce:DefaultCalibrator><xtce:PolynomialCalibrator>%s</xtce:PolynomialCalibrator>" \
              "</xtce:DefaultCalibrator>" % terms
    unit = "<xtce:UnitSet><xtce:Unit>%s</xtce:Unit></xtce:UnitSet>" % units if units else ""
    return ('<xtce:IntegerParameterType name="%s" signed="%s">%s<xtce:IntegerDataEncoding sizeInBits="%d" '
            'encoding="%s"%s>%s</xtce:IntegerDataEncoding></xtce:IntegerParameterType>'
            % (name, str(signed).lower(), unit, bits, "twosComplement" if signed else "unsigned", order, cal))


def float_(name, bits, lsb=False):
    order = ' byteOrder="leastSignificantByteFirst"' if lsb else ""
    return ('<xtce:FloatParameterType name="%s"><xtce:FloatDataEncoding sizeInBits="%d" encoding="IEEE754_1985"%s/>'
            '</xtce:FloatParameterType>' % (name, bits, order))


def enum(name, bits, labels):
    items = "".join('<xtce:Enumeration value="%d" label=%s/>' % (v, quoteattr(l)) for v, l in labels.items())
    return ('<xtce:EnumeratedParameterType name="%s"><xtce:IntegerDataEncoding sizeInBits="%d"/>'
            '<xtce:EnumerationList>%s</xtce:EnumerationList></xtce:EnumeratedParameterType>' % (name, bits, items))


def boolean(name, bits=1):
    return ('<xtce:BooleanParameterType name="%s" zeroStringValue="OFF" oneStringValue="ON">'
            '<xtce:IntegerDataEncoding sizeInBits="%d"/></xtce:BooleanParameterType>' % (name, bits))


def sized(kind, name, nbytes):
    size = "<xtce:FixedValue>%d</xtce:FixedValue>" % (8 * nbytes)
    if kind == "String":
        size = "<xtce:Fixed>%s</xtce:Fixed>" % size
    size = "<xtce:SizeInBits>%s</xtce:SizeInBits>" % size
    return ('<xtce:%sParameterType name="%s"><xtce:%sDataEncoding>%s</xtce:%sDataEncoding></xtce:%sParameterType>'
            % (kind, name, kind, size, kind, kind))


def dynamic(kind, name, ref, slope=1, intercept=0):
    """A Binary or String type whose size in bits is slope x (the parameter ref's raw value) + intercept."""
    size = ('<xtce:DynamicValue><xtce:ParameterInstanceRef parameterRef="%s" useCalibratedValue="false"/>'
            '<xtce:LinearAdjustment slope="%r" intercept="%r"/></xtce:DynamicValue>' % (ref, slope, intercept))
    size = ('<xtce:Variable maxSizeInBits="524288">%s</xtce:Variable>' if kind == "String" else
            "<xtce:SizeInBits>%s</xtce:SizeInBits>") % size
    return ('<xtce:%sParameterType name="%s"><xtce:%sDataEncoding>%s</xtce:%sDataEncoding></xtce:%sParameterType>'
            % (kind, name, kind, size, kind, kind))


def abstime(name, coarse, fine, epoch):
    return ('<xtce:AbsoluteTimeParameterType name="%s"><xtce:Encoding units="seconds" scale="%r">'
            '<xtce:IntegerDataEncoding sizeInBits="%d"/></xtce:Encoding><xtce:ReferenceTime>'
            '<xtce:Epoch>%s</xtce:Epoch></xtce:ReferenceTime></xtce:AbsoluteTimeParameterType>'
            % (name, 2.0 ** (-8 * fine), 8 * (coarse + fine), epoch))


def container(name, entries, base=None, restrictions=(), abstract=False):
    """entries: a parameter name, ("@container", name), or (parameter, bits after the previous entry[, the
    referenceLocation those bits count from]); restrictions: (parameter, value[, operator])."""
    body = []
    for e in entries:
        if isinstance(e, tuple) and e[0] == "@container":
            body.append('<xtce:ContainerRefEntry containerRef="%s"/>' % e[1])
        elif isinstance(e, tuple):
            body.append('<xtce:ParameterRefEntry parameterRef="%s"><xtce:LocationInContainerInBits '
                        'referenceLocation="%s"><xtce:FixedValue>%d</xtce:FixedValue>'
                        '</xtce:LocationInContainerInBits></xtce:ParameterRefEntry>'
                        % (e[0], e[2] if len(e) > 2 else "previousEntry", e[1]))
        else:
            body.append('<xtce:ParameterRefEntry parameterRef="%s"/>' % e)
    inherit = ""
    if base:
        cmp = "".join('<xtce:Comparison parameterRef="%s" value="%s"%s/>'
                      % (r[0], r[1], ' comparisonOperator="%s"' % escape(r[2]) if len(r) > 2 else "")
                      for r in restrictions)
        if len(restrictions) > 1:
            cmp = "<xtce:ComparisonList>%s</xtce:ComparisonList>" % cmp
        inherit = '<xtce:BaseContainer containerRef="%s">%s</xtce:BaseContainer>' % (
            base, "<xtce:RestrictionCriteria>%s</xtce:RestrictionCriteria>" % cmp if cmp else "")
    return '<xtce:SequenceContainer name="%s"%s><xtce:EntryList>%s</xtce:EntryList>%s</xtce:SequenceContainer>' % (
        name, ' abstract="true"' if abstract else "", "".join(body), inherit)


def document(types, parameters, containers, name="MISSION"):
    """parameters: (name, type) pairs; the header's own parameters come with it."""
    types = [integer("U%d" % b, b) for b in sorted({b for _, b in HEADER})] + list(types)
    params = [(n, "U%d" % b) for n, b in HEADER] + list(parameters)
    plist = "".join('<xtce:Parameter name="%s" parameterTypeRef="%s"/>' % p for p in params)
    head = container("CCSDSPacket", [n for n, _ in HEADER], abstract=True)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<xtce:SpaceSystem xmlns:xtce="%s" name="%s">\n'
            '<xtce:TelemetryMetaData>\n<xtce:ParameterTypeSet>\n%s\n</xtce:ParameterTypeSet>\n'
            '<xtce:ParameterSet>\n%s\n</xtce:ParameterSet>\n<xtce:ContainerSet>\n%s\n</xtce:ContainerSet>\n'
            '</xtce:TelemetryMetaData>\n</xtce:SpaceSystem>\n'
            % (NS, escape(name), "\n".join(types), plist, "\n".join([head] + list(containers))))


class Bits:
    """A packet's bits, most significant first; put() places a value's low bits."""

    def __init__(self, nbytes):
        self.value, self.size = 0, 8 * nbytes

    def put(self, bit, bits, value):
        mask = (1 << bits) - 1
        shift = self.size - bit - bits
        self.value = (self.value & ~(mask << shift)) | ((value & mask) << shift)

    def bytes(self):
        return self.value.to_bytes(self.size // 8, "big")


def packet(apid, count, nbytes, fields):
    """A telemetry packet of nbytes with the primary header and fields (bit, bits, value)."""
    b = Bits(nbytes)
    for bit, bits, value in [(5, 11, apid), (16, 2, 3), (18, 14, count), (32, 16, nbytes - 7)] + list(fields):
        b.put(bit, bits, value)
    return b.bytes()


def float_bits(value, bits):
    return int.from_bytes(struct.pack(">f" if bits == 32 else ">d", value), "big")


def corpus(folder):
    folder.mkdir(parents=True, exist_ok=True)
    forms = document([integer("I13", 13, signed=True, poly=[1.5, 0.25]), float_("F32", 32), enum("E3", 3, {0: "A"}),
                      boolean("B1"), sized("String", "S4", 4), sized("Binary", "X2", 2), abstime("T", 4, 2, "TAI")],
                     [("I", "I13"), ("F", "F32"), ("E", "E3"), ("B", "B1"), ("S", "S4"), ("X", "X2"), ("TIME", "T")],
                     [container("P", ["TIME", "I", ("F", 3), "E", "B", "S", "X"], base="CCSDSPacket",
                                restrictions=[("APID", 100), ("SEQ_FLAGS", 3)])])
    (folder / "forms.xml").write_text(forms)
    (folder / "unsupported.xml").write_text(forms.replace("</xtce:ParameterTypeSet>",
                                                          '<xtce:ArrayParameterType name="A"/></xtce:ParameterTypeSet>')
                                            .replace('value="3"', 'value="3" comparisonOperator="!="'))
    (folder / "cycle.xml").write_text(document([], [], [container("L", [("@container", "L")], base="L",
                                                                  restrictions=[("APID", 1)])]))
    # Each level holds the next ten times: placed naively, 10^12 containers.
    nest = [container("N%d" % k, [("@container", "N%d" % (k + 1))] * 10) for k in range(12)] + \
        [container("N12", []), container("TOP", [("@container", "N0")], base="CCSDSPacket",
                                             restrictions=[("APID", 2)])]
    (folder / "nest.xml").write_text(document([], [], nest))
    (folder / "deep.xml").write_text(forms.replace("<xtce:Term ", "<xtce:Term>" * 5000 + "<xtce:Term ", 1))
    (folder / "broken.xml").write_text(forms[:len(forms) // 2])


if __name__ == "__main__":
    corpus(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else
           pathlib.Path(__file__).resolve().parents[1] / "fuzz" / "corpus" / "fuzz_xtce")

// SPDX-License-Identifier: BSD-3-Clause
// The CCSDS parse's loop: it reads each packet attempt (label, the hooks'
// steps, primary header), asks the rule (ccsdsrules.cpp) for the verdict on
// each candidate, commits what the verdict says the archive has shown, and
// takes, skips or waits. The words are those of ccsdsparser.h's glossary.
#include "gselib/packets/ccsdsparser.h"

#include "gselib/packets/ccsdspacket.h"
#include "gselib/packets/packetarena.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace GseLib {

namespace {

using ArchiveBytes::be16;
using ArchiveBytes::be32;
using CcsdsHeader::apidOf;
using CcsdsHeader::packetBytes;

} // namespace

CcsdsParser::CcsdsParser(TelemetryCache::ParseHost host) : host(host), window(host.window()) {}

CcsdsParser::~CcsdsParser() = default;

void CcsdsParser::reset()
{
    endedSkipping = false;
    endedRefusing = false;
    skipped = 0;
    saidTo = -1;
    cutClaimEnd = -1;
    stoppedInSearch = false;
    shown = Shown();
    shown.seen.budget.restart();
    leftAt = leftSize = -1;
    reachedAt = -1;
}

bool CcsdsParser::keepOpen(long position, bool inSearch)
{
    if (!host.keepOpenEnd(position, fileSize))
        return host.openEnd() == position;
    // As a parse that stopped here would end (endParse).
    open.endedSkipping = endedSkipping || skipped != 0;
    open.endedRefusing = endedRefusing || refusals != 0;
    open.stoppedInSearch = inSearch;
    open.skipped = skipped;
    open.saidTo = saidTo;
    open.cutClaimEnd = cutClaimEnd;
    open.shown = shown;
    open.leftAt = leftAt;
    open.leftSize = leftSize;
    // A read of the finished file reaches this candidate as the follower of
    // the packet before, and judges it so: so does the read that grows past here.
    open.following = !inSearch && reachedAt == position ? Next{position, current.header, current.label} : Next();
    return true;
}

void CcsdsParser::reopen(long& position)
{
    if (!host.grownPastOpenEnd(fileSize))
        return;
    position = host.withdrawOpenEnd();
    endedSkipping = open.endedSkipping;
    endedRefusing = open.endedRefusing;
    stoppedInSearch = open.stoppedInSearch;
    skipped = open.skipped;
    saidTo = open.saidTo;
    cutClaimEnd = open.cutClaimEnd;
    shown = open.shown;
    leftAt = open.leftAt;
    leftSize = open.leftSize;
    following = open.following;
    current = Next();
}

void CcsdsParser::beginParse()
{
    // A header test that takes the bytes of no packet (all zeros, all ones)
    // gives nothing to judge a candidate by: then every candidate whose
    // header passes is taken, as it always was.
    static constexpr unsigned char ZEROS[CcsdsPrimaryHeader::SIZE] = {};
    static constexpr unsigned char ONES[CcsdsPrimaryHeader::SIZE] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    judging = !host.validHeader(ZEROS) || !host.validHeader(ONES);
    testFollowsPackets = host.headerTestFollowsPackets();
    passedFollower = PassedFollower();
    headerByTypeAndLength = host.headerTestReadsTypeAndLength();
    passedHeader = PassedHeader();
    // The budget of a search cut short by the end of the file carries on, as
    // in a read of the whole file, and so does its stretch: one line says it
    // whole, and the scan limit counts all of it.
    if (!endedSkipping)
        skipped = 0;
    refusals = 0;
    following = Next();
    settlesHere = false;
    waitedAt = -1;
}

void CcsdsParser::endParse()
{
    // A search cut short by the end of the file goes on in the next parse.
    if (skipped)
        endedSkipping = true;
    if (refusals)
        endedRefusing = true;
    following = Next();
}

// Where the primary header of a packet attempt that begins at pos stands:
// past an archive label and whatever the hooks step over, with at least a
// header's bytes there. Short when the file does not yet hold enough to tell
// (it ends there, or within a label's first bytes or a header), LabelPastEnd
// when it ends within a label's claim; the parse stops to wait for it to grow.
// LabelDamaged for a label whose digits were hit. Inlined where the parse
// reads the next packet's header.
inline __attribute__((always_inline)) CcsdsParser::Look<CcsdsParser::HeaderAt>
CcsdsParser::readHeaderAt(long pos, Label* label, bool hooks) const
{
    const size_t ahead = window.fill(pos, ArchiveLabel::LOOKAHEAD);
    if (ahead < ArchiveLabel::LOOKAHEAD && (ahead == 0 || ArchiveLabel::couldStart(window.at(pos), ahead)))
        return {{HeaderAt::Short}, shortOf(pos + long(ahead) + 1)}; // nothing more, or a label still being written
    long start = pos;
    Learned learned;
    if (ahead == ArchiveLabel::LOOKAHEAD && ArchiveLabel::couldStart(window.at(pos), ArchiveLabel::LOOKAHEAD)) {
        const size_t total = ArchiveLabel::totalBytes(window.at(pos));
        // A reader holds a whole label in its label buffer: digits that claim
        // more are hit, and their claim would swallow the packets after it.
        if (total > LABEL_BUFFER_SIZE)
            return {{HeaderAt::LabelDamaged}, {}};
        if (window.fill(pos, total) < total)
            return {{HeaderAt::LabelPastEnd}, shortOf(pos + long(total))};
        // So is a claim that holds the next label, as a packet's claim is
        // (under a header test that can resynchronise after it).
        if (judging && ArchiveLabel::holdsAnother(window.at(pos), total))
            return {{HeaderAt::LabelDamaged}, {}};
        learned.labels = true;
        if (label) {
            const uint8_t* l = window.at(pos);
            const bool gann = ArchiveLabel::isGann(l);
            label->present = true;
            label->seconds = be32(l + (gann ? ArchiveLabel::GANN_SECONDS_AT : ArchiveLabel::FANN_SECONDS_AT));
            label->ms = be16(l + (gann ? ArchiveLabel::GANN_MS_AT : ArchiveLabel::FANN_MS_AT));
            label->end = pos + long(total);
        }
        start = pos + long(total);
    }
    if (hooks) {
        const Look<long> step = hooksStep(start);
        const long stepped = step.answer;
        learned.add(step.learned);
        // Inside frames a packet's label stands after the frame's header.
        if (stepped != start && start == pos) {
            const size_t after = window.fill(stepped, ArchiveLabel::LOOKAHEAD);
            if (after > 0 && ArchiveLabel::couldStart(window.at(stepped), after)) {
                Look<HeaderAt> header = headerAt(stepped, label, hooks);
                header.learned.add(learned);
                return header;
            }
        }
        start = stepped;
    }
    if (window.fill(start, CcsdsPrimaryHeader::SIZE) < size_t(CcsdsPrimaryHeader::SIZE))
        return {{HeaderAt::Short}, shortOf(start + long(CcsdsPrimaryHeader::SIZE)), learned};
    return {{HeaderAt::Found, start}, {}, learned};
}

CcsdsParser::Look<CcsdsParser::HeaderAt> CcsdsParser::headerAt(long pos, Label* label, bool hooks) const
{
    return readHeaderAt(pos, label, hooks);
}

// Where the header of a candidate at pos stands while resynchronising: past a
// whole archive label that begins there and what the hooks step over after
// it, else at pos (labels are looked for, so that a packet found after damage
// keeps its ground time; without a label the hooks' steps are not). Short
// when fewer than a header's bytes are left.
CcsdsParser::Look<CcsdsParser::HeaderAt> CcsdsParser::resyncHeaderAt(long pos, Label* label) const
{
    const size_t ahead = window.fill(pos, ArchiveLabel::LOOKAHEAD);
    Need need;
    Learned learned;
    if (ahead == ArchiveLabel::LOOKAHEAD && window.at(pos)[0] == uint8_t(ArchiveLabel::MAGIC[0]) &&
        ArchiveLabel::couldStart(window.at(pos), ArchiveLabel::LOOKAHEAD)) {
        const Look<HeaderAt> header = headerAt(pos, label);
        if (header.answer.found())
            return header;
        need = header.need;
        learned = header.learned;
        if (label)
            *label = Label();
    } else if (ahead < ArchiveLabel::LOOKAHEAD && ahead > 0 && ArchiveLabel::couldStart(window.at(pos), ahead)) {
        need = shortOf(pos + long(ahead) + 1); // a label, once written, would be read
    }
    if (window.fill(pos, CcsdsPrimaryHeader::SIZE) < size_t(CcsdsPrimaryHeader::SIZE)) {
        need.add(shortOf(pos + long(CcsdsPrimaryHeader::SIZE)));
        return {{HeaderAt::Short}, need, learned};
    }
    return {{HeaderAt::Found, pos}, need, learned};
}

// A directly followed packet passes: the packet whose header stands at
// `start`, of `total` bytes, is no longer than any of its APID so far and
// whole, and at its end a header that passes follows, read by `follower`
// (past a label or a step of the hooks for the judgement; bare for the bulk),
// with no label beginning inside the packet once the archive has shown
// labels. The one question of the judgement (followedDirectly) and the bulk
// (bulkAt); `follower(end)` gives the follower's header (-1: none) and
// whether reading it showed labels. The caller anchors the window.
template <bool Bulk, bool Held, typename ReadFollower>
inline __attribute__((always_inline)) bool CcsdsParser::passesDirectly(long start, size_t total, bool labels,
                                                                       ReadFollower&& follower) const
{
    if (total > shown.longest[apidOf(window.at(start))] || (!Held && window.fill(start, total) < total))
        return false;
    const long end = start + long(total);
    const PastEnd f = follower(end);
    return f.header >= 0 && (Bulk ? bulkHeaderPasses(window.at(f.header)) : host.validHeader(window.at(f.header))) &&
           !((labels || f.labels) && labelBeginsInside(start, end).answer);
}

// What judge makes of most packets of an undamaged archive, found
// without its looks: a packet that passes directly is taken; its follower is
// what the parse takes next (from -1: none). What reading it learns (labels,
// the hooks' steps) comes with it, followed or not.
inline __attribute__((always_inline)) CcsdsParser::Look<CcsdsParser::Next>
CcsdsParser::followedDirectly(const Seen& seen, long start) const
{
    const size_t total = packetBytes(window.at(start));
    const ArchiveWindow::Anchored keep(window, start);
    Label label;
    Look<HeaderAt> header{};
    const bool passes = passesDirectly<false, false>(start, total, seen.labels, [&](long end) {
        header = readHeaderAt(end, &label, true);
        return PastEnd{header.answer.found() ? header.answer.at : -1, header.learned.labels};
    });
    if (!passes)
        return {Next(), {}, header.learned};
    return {{start + long(total), header.answer.at, label}, {}, header.learned};
}

inline CcsdsParser::Look<std::optional<CcsdsParser::Verdict::Kind>>
CcsdsParser::directVerdict(const Seen& seen, long start, const Direct& d, bool alreadyShort) const
{
    // A step in its last bytes refuses it, as judge would (which is not
    // asked: a second look could find a longer step); nothing else does
    // unless a packet may end inside it.
    const long end = d.answer.from;
    const Look<bool> step = holdsStep(seen, start, end, alreadyShort);
    Look<std::optional<Verdict::Kind>> v{std::nullopt, step.need, step.learned};
    if (step.answer) {
        v.answer = Verdict::Refuse;
    } else if (!holdsEnding(seen.labels || step.learned.labels, start, end, 0, end - start)) {
        v.answer = Verdict::Take;
        v.learned.add(d.learned);
    }
    return v;
}

// Kept out of the parse loop, which most packets leave without it.
__attribute__((noinline)) CcsdsParser::Decided CcsdsParser::decide(long position, long start, bool known,
                                                                   const Direct* direct, Need beyond)
{
    // A candidate whose verdict waits for bytes not yet written teaches the
    // parse nothing. The follower of a candidate the looks take is what the
    // parse takes next (none before: next() looked at it once).
    uint32_t& longest = shown.longest[apidOf(window.at(start))]; // before the looks move the window
    Need needed = beyond;
    Learned looked; // by the look at a direct follower's last bytes, when judge decides
    if (direct) {
        const Look<std::optional<Verdict::Kind>> d = directVerdict(shown.seen, start, *direct, bool(needed));
        needed.add(d.need);
        if (d.answer) {
            if (!atEnd && needed)
                return {Verdict::Unsure, -1};
            // Taken or refused, on bytes not yet written: the open end.
            if (needed)
                keepOpen(position, candidateInSearch);
            shown.seen.learn(d.learned);
            if (*d.answer == Verdict::Take) {
                following = direct->answer;
                return {Verdict::Take, -1};
            }
            return {Verdict::Refuse, position + 1};
        }
        looked = d.learned;
    }
    Seen seen = shown.seen;
    seen.learn(looked);
    const Verdict v = judge(seen, position, start, known, needed);
    if (!atEnd && v.need && v.verdict != Verdict::Partial)
        return {Verdict::Unsure, -1};
    // Decided where a read that waits would have waited (taken too: its
    // claim may hold a packet being written): the open end.
    if (v.need && v.verdict != Verdict::Partial)
        keepOpen(position, candidateInSearch);
    shown.seen = v.seen;
    following = v.follower;
    if (v.later)
        shown.later = *v.later;
    longest = std::max(longest, v.judged);
    return {v.verdict, v.resume};
}

// A header test that cannot tell leaves nothing to judge at a packet
// boundary: whether the header at `start` passes decides alone, unless it is
// doubtful (judge() looks inside its claim).
inline bool CcsdsParser::unjudged(long start) const
{
    return !judging && skipped == 0 && !endedSkipping && host.validHeader(window.at(start)) && !doubtful(start);
}

// Inlined into the parse loop: what most packets of an undamaged archive take.
// The follower passed the header test before the packet it follows was taken;
// where the test changes with the packets taken (a mission's unlisted types
// share the flags of its last listed packet) it is asked again, as a parse
// that reaches it after the file grew asks it.
inline __attribute__((always_inline)) CcsdsParser::Step CcsdsParser::next(long& position)
{
    if (following.from == position &&
        window.fill(following.header, CcsdsPrimaryHeader::SIZE) == CcsdsPrimaryHeader::SIZE &&
        (!testFollowsPackets || host.validHeader(window.at(following.header)))) {
        reachedAt = position;
        following.from = -1; // looked at once
        current = following;
        // What the parse sees reading the follower (labels, the hooks'
        // steps) counts at once; in an archive that has shown damage the
        // candidate's own looks come first, and it counts after them.
        if (!shown.seen.damaged) {
            const Look<Next> f = followedDirectly(shown.seen, current.header);
            shown.seen.learn(f.learned);
            if (f.answer.from >= 0 && !followerFallsShort(current.header)) {
                following = f.answer;
                return Step::Take; // nothing to look at
            }
            return candidate(position, true, nullptr);
        }
        return nextAfterDamage(position);
    }
    following.from = -1;
    reachedAt = -1;
    if (stoppedInSearch) {
        current.header = -1;
        return candidate(position, false, nullptr);
    }
    current.label.present = false;
    const Look<HeaderAt> header = readHeaderAt(position, &current.label, true);
    shown.seen.learn(header.learned);
    current.header = header.answer.at;
    const HeaderAt::Kind kind = header.answer.kind;
    if (kind == HeaderAt::LabelPastEnd) {
        if (waitsAtLabel(position, header.need))
            return Step::Stop;
        if (leavesUnread()) {
            leaveUnread(position);
            return Step::Stop;
        }
    }
    if (kind == HeaderAt::LabelDamaged || kind == HeaderAt::LabelPastEnd)
        return pastDamagedLabel(position);
    if (kind != HeaderAt::Found)
        return Step::Stop;
    // The parse sees whether the packet is all there.
    if (unjudged(current.header))
        return Step::Take;
    return candidate(position, false, nullptr);
}

// The same in an archive that has shown damage. Most packets hold nothing a
// packet may end in, nor a frame step in their last bytes; a parse that
// decides as at the end of the file takes them here. What these looks see
// counts at once, as what the parse reads itself.
inline __attribute__((always_inline)) CcsdsParser::Step CcsdsParser::nextAfterDamage(long& position)
{
    const Direct d = followedDirectly(shown.seen, current.header);
    if (d.answer.from < 0 || followerFallsShort(current.header))
        return candidate(position, true, nullptr);
    const long end = d.answer.from;
    if (atEnd) {
        const Look<bool> step = holdsStep(shown.seen, current.header, end, false);
        shown.seen.learn(step.learned);
        if (!step.answer && !holdsEnding(shown.seen.labels, current.header, end, 0, end - current.header)) {
            shown.seen.learn(d.learned);
            following = d.answer;
            return Step::Take;
        }
    }
    return candidate(position, true, &d);
}

CcsdsParser::Step CcsdsParser::candidate(long& position, bool known, const Direct* direct)
{
    bool inSearch = false;
    // Whether finding the candidate's header needed bytes past the end of
    // the file (a label not all written).
    Need beyond;
    if (current.header < 0) {
        // A search cut short goes on as it would have: without the hooks' steps.
        inSearch = true;
        if (!searchAt(position, beyond))
            return Step::Stop;
    }
    for (;;) {
        candidateInSearch = inSearch;
        Decided v = verdictAt(position, current.header, known, direct, beyond);
        known = false;
        direct = nullptr;
        if (const std::optional<Step> step = stepFor(v, position, inSearch))
            return *step;
        if (window.fill(current.header, CcsdsPrimaryHeader::SIZE) == size_t(CcsdsPrimaryHeader::SIZE))
            host.headerRefused(window.at(current.header));
        if (!pastRefused(position, v.resume))
            return Step::Stop;
        inSearch = true;
        if (!searchAt(position, beyond)) {
            stoppedInSearch = true;
            return Step::Stop;
        }
    }
}

inline CcsdsParser::Decided CcsdsParser::verdictAt(long position, long start, bool known, const Direct* direct,
                                                   Need beyond)
{
    if (!direct && unjudged(start)) {
        const size_t total = packetBytes(window.at(start));
        return {window.fill(start, total) < total ? Verdict::Partial : Verdict::Take, -1};
    }
    return decide(position, start, known, direct, beyond);
}

// What the parse does on a verdict at the candidate at `position`, reached
// by the search or not: take it, step over a byte, or stop; nothing when it
// is refused (the search goes on at v.resume).
inline std::optional<CcsdsParser::Step> CcsdsParser::stepFor(Decided& v, long position, bool inSearch)
{
    switch (v.verdict) {
    case Verdict::Take:
        stoppedInSearch = false;
        return Step::Take;
    case Verdict::Partial:
    case Verdict::Unsure:
        // Waited for as a partial packet: a file that grows is still being
        // written. A settled parse decides as a read of the finished file
        // (it never says Unsure), and steps over a byte of a partial packet.
        if (waits(position, WaitHow::BackOff, inSearch) || v.verdict == Verdict::Unsure) {
            stoppedInSearch = inSearch;
            return Step::Stop;
        }
        if (leavesUnread()) {
            stoppedInSearch = inSearch;
            leaveUnread(position);
            return Step::Stop;
        }
        stoppedInSearch = false;
        return Step::Skip;
    case Verdict::Wait:
        if (waits(position, WaitHow::Stop, inSearch)) {
            stoppedInSearch = inSearch;
            return Step::Stop;
        }
        // A read of the finished file never waits: a rejected header whose
        // claim runs past the end is passed as any refused one.
        v.verdict = Verdict::Refuse;
        v.resume = position + 1;
        return std::nullopt;
    case Verdict::Refuse:
        break;
    }
    return std::nullopt;
}

// Moves the search past a refused candidate to `resume`; false when that
// reaches the scan limit (the parse then stops at the end of the file).
bool CcsdsParser::pastRefused(long& position, long resume)
{
    // A whole label's bytes are no packet's: the search goes on after them,
    // not at the binary fields that pass for a short packet now and then.
    if (current.label.present && resume == position + 1)
        resume = std::max(resume, current.label.end);
    const long bytes = resume - position;
    ++refusals;
    shown.seen.budget.earn(bytes);
    // The label's ground time belongs to no packet found after this.
    current.label = Label();
    position = resume;
    skipped += bytes;
    if (host.maxScan() > 0 && skipped >= host.maxScan()) {
        report(DamagedStretch::Kind::ScannedToLimit, position - skipped, position);
        position = host.fileSize();
        stoppedInSearch = false;
        // The stretch ends with its line; the search after it still counts
        // as after skipped bytes.
        skipped = 0;
        saidTo = -1;
        endedSkipping = true;
        return false;
    }
    return true;
}

// The candidate the search finds at `position`, its header in `current`
// (without the hooks' steps); false when the file holds too little to tell.
bool CcsdsParser::searchAt(long position, Need& beyond)
{
    current.label = Label();
    const Look<HeaderAt> header = resyncHeaderAt(position, &current.label);
    shown.seen.learn(header.learned);
    current.header = header.answer.at;
    beyond = header.need;
    return header.answer.found();
}

// Whether the parse stops at `position` until the file grows, saying so: not
// once the back-offs are spent. The parse that opens a finished file (judging)
// does not wait: it goes on from there settled (parse()).
bool CcsdsParser::waits(long position, WaitHow how, bool inSearch)
{
    if (settled) {
        keepOpen(position, inSearch);
        return false;
    }
    if (finishedOpen && judging) {
        keepOpen(position, inSearch);
        settlesHere = true;
        return true;
    }
    return backOff(position, how);
}

bool CcsdsParser::backOff(long position, WaitHow how)
{
    waitedAt = position;
    switch (how) {
    case WaitHow::BackOff:
        return host.backOff(fileSize, position);
    case WaitHow::BackOffQuietly:
        return host.backOff(fileSize, position, TelemetryCache::ParseHost::Say::Quiet);
    case WaitHow::Stop:
        break;
    }
    return true;
}

// A cache without a header test at a packet it cannot complete, once the
// file has settled: stepping into it would take its label's and payload's
// bytes for packets, so the parse stops there until the file grows, and then
// waits for the packet as a read of the finished file takes it: whole once
// the file holds it, refused once a known run begins inside it (judge()).
// Said once for the position and the file's size.
void CcsdsParser::leaveUnread(long position)
{
    if (position != leftAt || fileSize != leftSize)
        report(DamagedStretch::Kind::LeftUnread, position, fileSize);
    leftAt = position;
    leftSize = fileSize;
    const bool opened = keepOpen(position, stoppedInSearch);
    if (opened) { // read again here, it is known to have been left unread here
        open.leftAt = leftAt;
        open.leftSize = leftSize;
    }
}

// The parse that opens a finished file, where it would wait: what remains is
// decided as the settled read decides it, in a parse of its own (what a parse
// cut short carries on with, the stretch being skipped included), as that
// read's settling grow would go on from there.
void CcsdsParser::settleHere()
{
    endParse();
    settled = true;
    beginParse();
}

// Whether the parse waits at a label at `position` whose claim runs past the
// end of the file, as at a partial packet: the label may still be being
// written. Not once the back-offs are spent, nor, in the parse that opens a
// finished file, when a confirmed run begins inside the claim: a label being
// written holds none. It waits without a line, as at any label not all
// written.
bool CcsdsParser::waitsAtLabel(long position, Need need)
{
    if (settled) {
        keepOpen(position, false);
        return false;
    }
    if (atEnd && judging) {
        // What the look learns counts only when it decides: a label that
        // waits teaches the parse nothing.
        const ArchiveWindow::Anchored keep(window, position);
        const Look<long> run =
            firstConfirmedRun(shown.seen, position, fileSize, RUN_VERIFIED, NOTHING_ASSUMED, bool(need));
        if (run.answer >= 0) {
            keepOpen(position, false);
            shown.seen.learn(run.learned);
            return false;
        }
    }
    return waits(position, WaitHow::BackOffQuietly);
}

// A label whose claim the finished file cannot hold is damage, as a damaged
// header is: the search goes on from its next byte, and the packet found
// reports the bytes skipped.
CcsdsParser::Step CcsdsParser::pastDamagedLabel(long& position)
{
    current = Next();
    ++refusals;
    shown.seen.budget.earn(1);
    ++position;
    ++skipped;
    return candidate(position, false, nullptr);
}

void CcsdsParser::parse(long& position, bool opens, bool finished)
{
    fileSize = host.fileSize();
    // The back-offs count the polls of a file that has not grown, whatever
    // waits: once they are spent, what remains is decided in one parse.
    settled = host.backOffsSpent(fileSize);
    finishedOpen = opens && finished && !settled;
    atEnd = (opens && finished) || settled;
    beginParse();
    // A hook that throws ends the parse as the end of the file would.
    struct Ending
    {
        CcsdsParser& parser;
        ~Ending() { parser.endParse(); }
    } ending{*this};
    reopen(position);
    run(position);
    // A search that ran out at the end of the file waits there as at a
    // partial packet: once the file has not grown for the back-offs, the
    // stretch is decided as the opening read decides it.
    if (!atEnd && skipped && waitedAt < 0 && position < fileSize)
        backOff(position, WaitHow::BackOffQuietly);
    reportStretchToEnd(position);
    // What the parse has not decided, to the end of the file.
    const long undecided = std::max(saidTo, skipped && saidTo < position ? position - skipped : position);
    host.pending(undecided, fileSize);
}

// Once the read has decided the end of a finished file, the stretch it was
// skipping runs to that end: said once, up to the end of the file, and not
// again when the file grows and a packet follows. Not where the parse stops
// at a packet it leaves unread: that stretch stands before the packet.
void CcsdsParser::reportStretchToEnd(long position)
{
    if (!readsAsFinished() || skipped == 0 || (leftAt == position && leftSize == fileSize) || waitedAt == position)
        return;
    const long end = std::max(fileSize, position);
    if (std::max(position - skipped, saidTo) < end) {
        keepOpen(position, stoppedInSearch);
        reportSkipped(position, end);
        saidTo = end;
    }
}

inline __attribute__((always_inline)) void CcsdsParser::take(long& position, long start, size_t total)
{
    reportSkipped(position, position);
    if (!skippedOnlySlack())
        shown.skippedPastSlack = true;
    host.makeRoom(fileSize);
    TMPacketPtr p = host.newPacket(PacketColumns::Kind::Ccsds, window.at(start), total);
    if (current.label.present) {
        p->groundSeconds = current.label.seconds;
        p->groundMs = current.label.ms;
    }
    took(window.at(start));
    // Committed with the packet, before the hooks run: one that throws
    // leaves the packet held once.
    const long from = position;
    position = start + long(total);
    host.accept(std::move(p), PacketColumns::Kind::Ccsds, from, start, position);
}

// ---- Taken in bulk -----------------------------------------------------------
//
// In an archive that has shown neither damage nor labels, the full judgement
// takes a packet that is no longer than any of its APID so far, whole, and
// directly followed by a header that passes (followedDirectly), and it looks
// at nothing else of that packet. The parse takes a stretch of such packets
// in bulk on those checks alone, where each follower stands exactly where
// the last packet's length says: no label, no step of the hooks, no padding.
//
// Invariant: a packet is taken in bulk only when its follower is itself one
// the bulk could take (whole and followed so): a lookahead of two. The
// follower is then confirmed by the bytes after it, whatever its type, so a
// rule that asks more of a packet (or a follower) of a type the definitions
// do not list still takes what the bulk takes. The last packets of the
// stretch are left to the full judgement, and so is every packet near the
// end of the file: the bulk decides nothing that bytes not yet written could
// change, nothing the open end keeps.

// Whether the packet at `position` may begin the bulk: the full judgement
// took the packet before it and found it followed right there, and nothing
// it treats specially has been shown. The hooks are known: they step on the
// parse's bytes (asked at each follower), or nowhere.
inline bool CcsdsParser::mayTakeBulk(long position) const
{
    return following.from == position && following.header == position && !following.label.present && judging &&
           !shown.seen.damaged && !shown.seen.labels && skipped == 0 && host.fastPath() &&
           (host.skipsOnBytes() || (!host.maySkipOnBytes() && host.streamHookIsBase()));
}

// Whether the packet whose header stands at `at` may be taken in bulk: it
// passes directly (passesDirectly), its follower read bare: standing at its
// end, `end`, with no label and no step of the hooks before it, and the
// bytes a label or a step would need written. Where the header test changes
// with the packets taken (a mission's unlisted types must share the bits of
// its last listed packet), the header at `at` is asked again although it
// passed as the follower before, as the judgement asks a follower's header
// once the packet before is taken; unless the test has not moved since.
namespace {

// What the bulk reads past a follower's end: a label's or the skip hook's look.
constexpr size_t BULK_AFTER = std::max(ArchiveLabel::LOOKAHEAD, TelemetryCache::CCSDS_SKIP_LOOKAHEAD);
// Every byte bulkAt reads from its `at` on: the longest packet and the look past it.
constexpr size_t BULK_REACH = size_t(CcsdsHeader::MAX_PACKET_BYTES) + BULK_AFTER;

} // namespace

// validHeader, asked once for a run of headers that differ only where the
// test reads nothing (their sequence counts), while it has not moved.
inline __attribute__((always_inline)) bool CcsdsParser::bulkHeaderPasses(const uint8_t* header) const
{
    if (!headerByTypeAndLength)
        return host.validHeader(header);
    // The fixed bits and the type (bytes 0 and 1), byte 2's sequence flags,
    // the length (bytes 4 and 5), loaded as they lie.
    static constexpr uint8_t HEAD_MASK[4] = {0xFF, 0xFF, 0xC0, 0x00};
    uint32_t head = 0;
    uint32_t mask = 0;
    uint16_t length = 0;
    std::memcpy(&head, header, sizeof head);
    std::memcpy(&mask, HEAD_MASK, sizeof mask);
    std::memcpy(&length, header + 4, sizeof length);
    const uint64_t key = uint64_t(head & mask) | uint64_t(length) << 32;
    if (passedHeader.key == key && passedHeader.moves == host.headerTestMoves())
        return true;
    if (!host.validHeader(header))
        return false;
    passedHeader = {key, host.headerTestMoves()}; // as the test left it (it may read its table)
    return true;
}

template <bool Held>
inline __attribute__((always_inline)) bool CcsdsParser::bulkAt(long at, long& end) const
{
    if (!Held && window.fill(at, CcsdsPrimaryHeader::SIZE) < size_t(CcsdsPrimaryHeader::SIZE))
        return false;
    if (testFollowsPackets && !(passedFollower.at == at && passedFollower.moves == host.headerTestMoves()) &&
        !bulkHeaderPasses(window.at(at)))
        return false;
    const size_t total = packetBytes(window.at(at));
    end = at + long(total);
    const bool passes = passesDirectly<true, Held>(at, total, false, [&](long from) {
        if (!Held && window.fill(from, BULK_AFTER) < BULK_AFTER)
            return PastEnd{};
        const uint8_t* f = window.at(from);
        const bool bare =
            !(f[0] == uint8_t(ArchiveLabel::MAGIC[0]) && ArchiveLabel::couldStart(f, ArchiveLabel::LOOKAHEAD)) &&
            !(host.skipsOnBytes() && host.skipBeforeCcsds(f, SKIP_LOOKAHEAD) != 0);
        return PastEnd{bare ? from : -1, false};
    });
    if (passes && testFollowsPackets)
        passedFollower = {end, host.headerTestMoves()};
    return passes;
}

// Takes the packets from `position` on while each passes the bulk's checks
// and so does its follower; then leaves the next one to the full judgement,
// as the follower the last packet taken found. A packet no hook or resolver
// watches goes to the cache as its record alone, the resolver shown the run
// of them at once (before any packet handed over, and at the end).
__attribute__((noinline)) void CcsdsParser::takeBulk(long& position)
{
    long end = -1;
    passedHeader = PassedHeader(); // the judgement may have moved what the test reads
    if (!bulkAt<false>(position, end))
        return;
    host.rewatch(); // the judgement may have handed packets over
    // The last packet handed over or kept: the candidate once the run ends.
    long last = -1;
    bool tookOne = false; // took() since anything but the bulk's keeping
    try {
        for (;;) {
            long after = -1;
            const size_t total = size_t(end - position);
            if (window.holds(position, total + BULK_REACH)) {
                // Most packets: every byte the look reads is held, no fill asked.
                if (!bulkAt<true>(end, after))
                    break;
            } else {
                {
                    // The packet stays in the window while its follower's bytes are read.
                    const ArchiveWindow::Anchored keep(window, position);
                    if (!bulkAt<false>(end, after))
                        break;
                }
                if (window.fill(position, total) < total)
                    break;
            }
            last = position;
            if (host.keepInBulk(position, total)) {
                if (tookOne) {
                    tookAgain(window.at(position));
                } else {
                    took(window.at(position));
                    tookOne = true;
                }
                position = end;
            } else {
                current = {-1, position, Label()};
                host.noteBulk();
                take(position, position, total);
                host.rewatch();
                passedHeader = PassedHeader(); // the hooks ran
                tookOne = false;
            }
            end = after;
        }
    } catch (...) {
        if (last >= 0)
            current = {-1, last, Label()};
        host.noteBulk();
        throw;
    }
    if (last >= 0)
        current = {-1, last, Label()};
    host.noteBulk();
    following = {position, position, Label()};
}

void CcsdsParser::run(long& position)
{
    for (;;) {
        if (mayTakeBulk(position))
            takeBulk(position);
        const Step step = next(position);
        if (step == Step::Stop) {
            if (settlesHere) {
                settleHere();
                continue;
            }
            break;
        }
        const long start = current.header;
        // The looks past a candidate may have moved the window on.
        window.fill(start, CcsdsPrimaryHeader::SIZE);
        const size_t total = packetBytes(window.at(start));
        if (step == Step::Take && window.fill(start, total) == total) {
            take(position, start, total);
            continue;
        }
        // Taken unjudged, not all there: whether it is decides alone.
        if (step == Step::Take) {
            if (waits(position)) {
                if (settlesHere) {
                    settleHere();
                    continue;
                }
                break;
            }
            if (leavesUnread()) {
                leaveUnread(position);
                break;
            }
        }
        report(DamagedStretch::Kind::ClaimPastEnd, start, start + long(total));
        // In an archive that has shown no damage, a cut last packet, whose
        // payload (and the claims of what passes for headers in it) the
        // stretch then runs through. After damage, a header whose length was
        // hit claims past the end over the intact packets after it. Damage
        // here is what the bytes skipped show, the same to a follower that
        // took a packet before its follower was written as to the read that
        // learned it from that follower; a frame's pad byte or trailer is
        // none.
        if (cutClaimEnd >= 0 || (!shown.skippedPastSlack && skippedOnlySlack()))
            cutClaimEnd = std::max(cutClaimEnd, start + long(total));
        ++position;
        ++skipped;
    }
}

} // namespace GseLib

// SPDX-License-Identifier: BSD-3-Clause
#include "tolvalib/tolvadecoder/decoderfields.h"

#include "gselib/database/telemetrydatabase.h"

namespace TolvaGse {

// The stored id and found flag are reused until the hub pointer or the global generation changes;
// then the key is looked up again.
bool CachedDataId::lookup(const GseLib::DataInterpretation* hub, int* id) const
{
    if (!hub)
        return false;
    const uint64_t generation = GseLib::DataInterpretation::generation();
    if (hub != hub_ || generation != generation_) {
        hub_ = hub;
        generation_ = generation;
        found_ = false;
        id_ = 0;
        // A hub without a database leaves the key not found.
        if (const GseLib::TelemetryDatabase* db = hub->db()) {
            const auto it = db->idsByKey().find(key_);
            found_ = it != db->idsByKey().end();
            id_ = found_ ? int(it->second) : 0;
        }
    }
    *id = id_;
    return found_;
}

} // namespace TolvaGse

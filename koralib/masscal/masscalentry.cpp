// SPDX-License-Identifier: BSD-3-Clause
#include "koralib/masscal/masscalentry.h"

#include "koralib/masscal/masscalcore_impl.h"

// Explicitly instantiates the EntryCore template for MassCalEntry here, matching the header's
// extern declaration so other files reuse this one instantiation.
template class MassCalCore::EntryCore<KorGse::MassCalEntry>;

namespace KorGse {

// Defined out of line so the class's vtable and destructor are emitted in this file, next to the
// template instantiation.
MassCalEntry::~MassCalEntry() = default;

} // namespace KorGse

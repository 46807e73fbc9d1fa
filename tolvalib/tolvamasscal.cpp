// SPDX-License-Identifier: BSD-3-Clause
#include "tolvalib/tolvamasscal.h"

#include "koralib/masscal/masscalcore_impl.h"

// Instantiates the mass-calibration templates for this instrument's entry and calibration types
// here, where masscalcore_impl.h supplies their definitions.
template class MassCalCore::EntryCore<TolvaGse::MassCalEntry>;
template class MassCalCore::CalCore<TolvaGse::MassCal, TolvaGse::MassCalEntry>;
template class MassCalCore::CalObject<TolvaGse::MassCal, TolvaGse::MassCalEntry>;

TolvaGse::MassCalEntry::~MassCalEntry() = default;

// Registers MassCal as a Qt meta-type during static initialization.
static const int massCalMetaType = qRegisterMetaType<TolvaGse::MassCal>();

void TolvaGse::initializeMassCal(MassCal& massCal, const GseLib::TmMeta& meta, const QString& dir)
{
    MassCal::initialize(massCal, meta, dir);
}

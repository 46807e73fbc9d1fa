// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/interpretation/decodermanager.h"

namespace GseLib {

// Only sets the Qt parent, which then owns this object.
DecoderManager::DecoderManager(QObject* parent) : QObject(parent) {}

DecoderManager::~DecoderManager() = default;

} // namespace GseLib

// The item object for one description record, chosen by the kind in the record's item id and
// filled by Init. Init's result is not looked at: an item whose record failed to parse keeps
// whatever Init read. In FAN the creation hooks (BiosHooks.h) may put a software item in its
// place. The caller owns the result unless it already holds that very object.
#pragma once

#include <cstdint>

#include "BiosInterface.h"

BiosItemW* CreateBiosItem(uint32_t id, const uint8_t* record, uint32_t size);

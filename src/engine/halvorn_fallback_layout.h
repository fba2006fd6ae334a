#pragma once

#include <nlohmann/json_fwd.hpp>

// The room configuration document used when the host's file is missing or
// unusable: one open layout, "fallback_layout", id 1, one seat at the origin.
nlohmann::json halvorn_fallback_room_configuration();

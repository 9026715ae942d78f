#pragma once

#include "context/events/site/lsb_service_info.h"

namespace orv::context::events {

// The location service runs on every sync master of the site.
class lsb_started_info : public lsb_service_info<orv::events::LSB_STARTED> {
public:
    using lsb_service_info::lsb_service_info;
};

} // namespace orv::context::events

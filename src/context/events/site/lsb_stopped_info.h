#pragma once

#include "context/events/site/lsb_service_info.h"

namespace orv::context::events {

// The location service has stopped on every sync master of the site.
class lsb_stopped_info : public lsb_service_info<orv::events::LSB_STOPPED> {
public:
    using lsb_service_info::lsb_service_info;
};

} // namespace orv::context::events

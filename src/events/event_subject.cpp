/*
 * Names an event's subject and hands back its object. Each getter checks the stored kind before
 * casting the untyped pointer, so the pointer is never read as the wrong type.
 */
#include "events/event_subject.h"

#include "utils/exceptions.h"

namespace orv::events {

const char* event_subject::get_name() const {
    switch (m_kind) {
    case kind::server:
        return "SERVER";
    case kind::module:
        return "MODULE";
    case kind::node:
        return "NODE";
    case kind::trackable:
        return "TO";
    case kind::anchor:
        return "WIN";
    case kind::sublocation:
        return "SITE";
    }
    // Reached only for a value outside the enumerators; it falls back to the server's name.
    return "SERVER";
}

const void* event_subject::object_of(kind expected) const {
    // The message names the subject's actual kind: asking an anchor subject for its node throws
    // with WIN in the text.
    if (m_kind != expected || m_object == nullptr) {
        ORV_THROW_MSG(std::string("the event's subject is a ") + get_name());
    }
    return m_object;
}

const context::module& event_subject::get_module() const {
    return *static_cast<const context::module*>(object_of(kind::module));
}
const context::node& event_subject::get_node() const {
    return *static_cast<const context::node*>(object_of(kind::node));
}
const context::trackable& event_subject::get_trackable() const {
    return *static_cast<const context::trackable*>(object_of(kind::trackable));
}
const context::anchor& event_subject::get_anchor() const {
    return *static_cast<const context::anchor*>(object_of(kind::anchor));
}
const context::sublocation& event_subject::get_sublocation() const {
    return *static_cast<const context::sublocation*>(object_of(kind::sublocation));
}

} // namespace orv::events

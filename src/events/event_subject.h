#pragma once

#include <string>

namespace orv::context {
class module;
class node;
class trackable;
class anchor;
class sublocation;
} // namespace orv::context

namespace orv::events {

// What an event is about: the agent itself (the server) or one object of the
// site context. A view: the object must outlive the call it is passed to.
class event_subject {
public:
    enum class kind { server, module, node, trackable, anchor, sublocation };

    static event_subject server() { return event_subject(); }
    event_subject(const context::module& module) : m_kind(kind::module), m_object(&module) {}
    event_subject(const context::node& node) : m_kind(kind::node), m_object(&node) {}
    event_subject(const context::trackable& trackable) : m_kind(kind::trackable), m_object(&trackable) {}
    event_subject(const context::anchor& anchor) : m_kind(kind::anchor), m_object(&anchor) {}
    event_subject(const context::sublocation& sublocation) : m_kind(kind::sublocation), m_object(&sublocation) {}

    kind get_kind() const { return m_kind; }
    // "SERVER", "MODULE", "NODE", "TO", "WIN", "SITE": the message's subject.
    const char* get_name() const;

    // The object; each throws unless the subject is of that kind.
    const context::module& get_module() const;
    const context::node& get_node() const;
    const context::trackable& get_trackable() const;
    const context::anchor& get_anchor() const;
    const context::sublocation& get_sublocation() const;

private:
    event_subject() = default;
    const void* object_of(kind expected) const;

    kind m_kind = kind::server;
    const void* m_object = nullptr;
};

} // namespace orv::events

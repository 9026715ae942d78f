#pragma once

namespace orv::data_synchronization {

class context_updates_subscriber;

// Fills the site context and keeps it current; watchers of the context
// register through it.
class data_synchronizer {
public:
    virtual ~data_synchronizer() = default;
    // Appends a watcher; it is called after those registered before it.
    virtual void add_subscriber(context_updates_subscriber& subscriber) = 0;
    // Loads the whole context from the local server. The key types learned for
    // the load (redis::context::learn_key_types) still answer when it returns,
    // for the first walks of the rules over the site: the caller forgets them.
    virtual void initialize_context() = 0;
};

} // namespace orv::data_synchronization

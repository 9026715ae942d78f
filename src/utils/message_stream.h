#pragma once

#include "utils/noncopyable.h"

#include <json/value.h>

#include <string>
#include <string_view>

namespace orv::utils {

// The location system's notifications, each handed to every observer as its
// JSON text and its parsed value.
class message_stream : noncopyable {
public:
    class observer {
    public:
        virtual ~observer() = default;
        virtual void on_notify(const std::string& message, const Json::Value& json) = 0;
        virtual void on_param_p(const std::string& message, const Json::Value& json) = 0;
        virtual void on_unknown_type(const std::string& message, const Json::Value& json) = 0;
        // Around every batch: the messages already received (a bounded number)
        // are handed over between one on_batch_begin and one on_batch_end, which
        // runs also when a message of the batch failed.
        virtual void on_batch_begin() {}
        virtual void on_batch_end() {}
        // True when the observer would do nothing at all with this "#notify"
        // body, whatever else it holds; one that every observer ignores is
        // dropped before it is parsed. Must be cheap and must not throw.
        virtual bool ignores_notify(std::string_view /*body*/) const { return false; }
        // Applies a "#notify" body from its text alone, when it can (the hot
        // kinds, without building their tree): true when it did, and the body
        // then goes to no on_notify of this observer. Offered before the body
        // is parsed; the body is parsed only for the observers that did not take
        // it. A throw is the observer's failure on the message.
        virtual bool take_notify(std::string_view /*body*/) { return false; }
    };

    virtual ~message_stream() = default;
    // Observers are called in registration order and must outlive the stream.
    virtual void add_observer(observer& o) = 0;
};

} // namespace orv::utils

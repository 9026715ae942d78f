/*
 * Each delete_X method first copies its children's uids with collect, then looks each one up again
 * and recurses into the matching delete method. Only after the children are gone does it remove
 * its own record from the context accessor. Location, sublocation and anchor deletions send their
 * announcements through the shared distributor around that removal. As a result, subscribers hear
 * a parent's before-notice first and its after-notice last, with every descendant's notices in
 * between.
 */
#include "data_synchronization/deletion_cascades.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/company.h"
#include "context/location.h"
#include "context/objects_repository.h"
#include "context/project.h"
#include "context/sublocation.h"
#include "data_synchronization/context_updates_distributor.h"

#include <string>
#include <vector>

namespace orv::data_synchronization {

namespace {

// The uids a for_each_<child> walk visits, collected before anything is removed.
template <typename Walk>
std::vector<std::string> collect(Walk&& walk) {
    std::vector<std::string> uids;
    // The visitor returns true for every uid and only records it; the copy is what the later loop
    // iterates over.
    walk([&uids](const std::string& uid) {
        uids.push_back(uid);
        return true;
    });
    return uids;
}

} // namespace

deletion_cascades::deletion_cascades(context::accessor& context, context_updates_distributor& distributor)
    : m_context(context), m_distributor(distributor) {}

void deletion_cascades::delete_company(const context::company& company, const utils::timestamp& stamp) {
    const auto uids = collect([&](const auto& cb) { return company.for_each_project(cb); });
    for (const auto& uid : uids) {
        // A uid listed by the company but missing from the repository gives an empty result and is
        // skipped.
        if (auto project = m_context.get_projects().try_get(uid)) {
            delete_project(*project, stamp);
        }
    }
    // The company goes only after every project found under it has been removed.
    m_context.get_companies().remove(company.get_uid());
}

void deletion_cascades::delete_project(const context::project& project, const utils::timestamp& stamp) {
    const auto uids = collect([&](const auto& cb) { return project.for_each_location(cb); });
    for (const auto& uid : uids) {
        if (auto location = m_context.get_locations().try_get(uid)) {
            delete_location(*location, stamp);
        }
    }
    m_context.get_projects().remove(project.get_uid());
}

void deletion_cascades::delete_location(const context::location& location, const utils::timestamp& stamp) {
    // The notice is sent before any sublocation is touched, so subscribers still see the full
    // location subtree.
    m_distributor.notify_location_delete_before(location, stamp);
    const auto uids = collect([&](const auto& cb) { return location.for_each_sublocation(cb); });
    for (const auto& uid : uids) {
        if (auto sublocation = m_context.get_sublocations().try_get(uid)) {
            delete_sublocation(*sublocation, stamp);
        }
    }
    // The uid is copied before removal, so the after-notice depends only on the string, not on the
    // removed record.
    const auto location_uid = location.get_uid();
    m_context.get_locations().remove(location_uid);
    m_distributor.notify_location_delete_after(location_uid, stamp);
}

void deletion_cascades::delete_sublocation(const context::sublocation& sublocation, const utils::timestamp& stamp) {
    m_distributor.notify_sublocation_delete_before(sublocation, stamp);
    const auto uids = collect([&](const auto& cb) { return sublocation.for_each_anchor(cb); });
    for (const auto& uid : uids) {
        if (auto anchor = m_context.get_anchors().try_get(uid)) {
            delete_anchor(*anchor, stamp);
        }
    }
    const auto sublocation_uid = sublocation.get_uid();
    m_context.get_sublocations().remove(sublocation_uid);
    m_distributor.notify_sublocation_delete_after(sublocation_uid, stamp);
}

void deletion_cascades::delete_anchor(const context::anchor& anchor, const utils::timestamp& stamp) {
    // Anchors have no after-notice; subscribers learn of the removal only beforehand.
    m_distributor.notify_anchor_delete_before(anchor, stamp);
    m_context.get_anchors().remove(anchor.get_uid());
}

} // namespace orv::data_synchronization

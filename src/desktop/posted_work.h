#pragma once
// A closure handed to GLib as source data: run once by `run_posted_work`, freed by
// `drop_posted_work` (the destroy-notify) whether it ran or its source was dropped unrun.
#include <glib.h>

#include <functional>
#include <memory>

namespace reelkit::desktop {

using PostedWork = std::function<void()>;

inline gboolean run_posted_work(gpointer data) {
    (*static_cast<PostedWork*>(data))();
    return G_SOURCE_REMOVE;
}

inline void drop_posted_work(gpointer data) {
    std::unique_ptr<PostedWork>(static_cast<PostedWork*>(data));
}

// The data to hand over with run_posted_work and drop_posted_work.
inline gpointer hand_over(PostedWork work) {
    return std::make_unique<PostedWork>(std::move(work)).release();
}

}  // namespace reelkit::desktop

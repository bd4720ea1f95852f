#pragma once
// The one rule every fixture keeps for guest errors: a test fails for each guest error it did not
// account for. A test accounts for an error by provoking it through `expect_guest_error` (exactly
// one), or takes all errors so far with `accept_guest_errors` once it has checked them itself (a
// test that clears the board's errors accepts right after).

#include <gtest/gtest.h>

#include <cstddef>

#include "board/soc/guest_errors.h"

class GuestErrorGuard {
public:
    explicit GuestErrorGuard(const kivo::GuestErrors &errors) : errors_(errors) {}

    // Runs `access` and expects it to report exactly one guest error.
    template <typename F>
    void expect_guest_error(const char *what, F &&access)
    {
        const std::size_t before = errors_.count();
        access();
        EXPECT_EQ(errors_.count(), before + 1) << what;
        accept_guest_errors();
    }

    void accept_guest_errors() { accounted_ = errors_.count(); }

    // One failure for each error since the last accounted one (called by the fixtures' TearDown).
    void check_guest_errors() const
    {
        const std::size_t from = accounted_ <= errors_.count() ? accounted_ : 0;  // cleared since
        EXPECT_GE(errors_.count(), accounted_) << "guest errors cleared without being accepted";
        for (std::size_t i = from; i < errors_.all().size(); ++i) {
            ADD_FAILURE() << errors_.all()[i].describe();
        }
        if (errors_.dropped() > 0 && errors_.count() > from) {
            ADD_FAILURE() << errors_.dropped() << " more guest errors, not kept";
        }
    }

private:
    const kivo::GuestErrors &errors_;
    std::size_t accounted_ = 0;
};

// The initialisation page as the program builds it: its start state, the
// lock and mode switches, the profile buttons and the printer.
#include "ui/init_tokens_view.h"
#include "ui/tests/init_page/page_driver.h"
#include "ui/tests/init_page/page_workstation.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

const auto *const kWorkstation = pagetest::installPageWorkstation();

TEST(InitPageForm, Builds)
{
    pagetest::PageUnderTest started;
    EXPECT_EQ(started.page().windowTitle(), QCoreApplication::applicationName());
}

}  // namespace

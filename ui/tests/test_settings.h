#pragma once
// A settings store over a settings.ini in a temporary folder of the test's
// own, instead of the one beside the program.
#include "services/settings.h"
#include "testing/temp_dir.h"

namespace uitest {

struct TempFolder {
    vltest::TempDir folder;
};

// TempFolder comes first among the bases, so the folder exists before the
// store opens its file there.
class TestSettings : private TempFolder, public Settings {
public:
    TestSettings() : TempFolder(), Settings(QString::fromStdString(folder.file("settings.ini"))) {}
};

}  // namespace uitest

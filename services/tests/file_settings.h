#pragma once
// The settings store over any file; the program's one uses settings.ini
// beside the program.
#include "services/settings.h"

#include <string>

class FileSettings : public Settings {
public:
    explicit FileSettings(const std::string &path) : Settings(QString::fromStdString(path)) {}
};

/*
 * Collects the value of each -platform option that Qt may come to on the command line. Some
 * options take a value only under xcb, so whether a word is an option or a value can depend on the
 * platform chosen so far. The scan therefore carries a set of possible states from word to word,
 * moving only forward, and one pass is enough.
 */
#include "ui/qt_platform_arguments.h"

#include <cstring>
#include <vector>

namespace {

// Whether the platform Qt has chosen by a word starts with "xcb". The
// states are bits, so that one word can be reached in several of them.
enum XcbPlatform : unsigned { kNotXcb = 1, kXcb = 2, kXcbUnknown = 4 };

XcbPlatform xcbPlatformOf(const QByteArray &platform) { return platform.startsWith("xcb") ? kXcb : kNotXcb; }

enum class QtOption { None, Platform, TakesValue, TakesValueOnXcb };

QtOption qtOptionOf(const char *word)
{
    if (word[0] != '-')
        return QtOption::None;
    // Drops one dash of two, so "--platform" and "-platform" compare alike.
    const char *name = word[1] == '-' ? word + 1 : word;
    if (std::strcmp(name, "-platform") == 0)
        return QtOption::Platform;
    for (const char *option : {"-platformpluginpath", "-platformtheme", "-qwindowgeometry", "-qwindowicon",
                               "-qwindowtitle"})
        if (std::strcmp(name, option) == 0)
            return QtOption::TakesValue;
    for (const char *option : {"-geometry", "-icon", "-title"})
        if (std::strcmp(name, option) == 0)
            return QtOption::TakesValueOnXcb;
    return QtOption::None;
}

}  // namespace

QList<QByteArray> qtPlatformArguments(const QByteArray &environment, int argc, const char *const *argv)
{
    QList<QByteArray> values;
    if (argc < 2)
        return values;
    // reached[i]: the states in which Qt may come to argv[i] as an option.
    std::vector<unsigned> reached(static_cast<std::size_t>(argc) + 1, 0);
    reached[1] = environment.isEmpty() ? kXcbUnknown : xcbPlatformOf(environment);
    for (int i = 1; i < argc; ++i) {
        const unsigned states = reached[i];
        if (states == 0)
            continue;
        const QtOption option = argv[i] ? qtOptionOf(argv[i]) : QtOption::None;
        // Also keeps i + 2 within the vector, whose last index is argc.
        const bool hasValue = i + 1 < argc;
        switch (option) {
        case QtOption::None:
            reached[i + 1] |= states;
            break;
        case QtOption::Platform:
            if (hasValue) {
                values.append(QByteArray(argv[i + 1]));
                // The new value replaces whatever was known or unknown about the platform before.
                reached[i + 2] |= xcbPlatformOf(values.last());
            }
            break;
        case QtOption::TakesValue:
            if (hasValue)
                reached[i + 2] |= states;
            break;
        case QtOption::TakesValueOnXcb:
            // An unknown platform follows both readings. For "-title -platform xcb" an empty
            // environment therefore yields "xcb", while the environment "xcb" yields nothing,
            // since "-platform" is then the title.
            if (hasValue && (states & (kXcb | kXcbUnknown)))
                reached[i + 2] |= states & (kXcb | kXcbUnknown);
            reached[i + 1] |= states & (kNotXcb | kXcbUnknown);
            break;
        }
    }
    return values;
}

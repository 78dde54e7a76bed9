/*
 * Copies both function lists, keeps the original pointers in `real`, then points the globals at
 * the copies, which are never freed.
 */
#include "testing/tokens/wrapped_library.h"

namespace vltokentest {

WrappedLibrary &wrapLibrary()
{
    static WrappedLibrary *const library = [] {
        auto *made = new WrappedLibrary{*functionList, *functionListExtended, {functionList, functionListExtended}};
        functionList = &made->standard;
        functionListExtended = &made->extended;
        return made;
    }();
    return *library;
}

}  // namespace vltokentest

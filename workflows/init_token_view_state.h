#pragma once
// How the initialisation page shows the result it is given.
#include <QMetaType>

enum InitTokenViewState : int {
    Success = 0,
    Error = 1,
    Cancelled = 2,  // the PIN request was dismissed: only the window is enabled again
};

Q_DECLARE_METATYPE(InitTokenViewState)

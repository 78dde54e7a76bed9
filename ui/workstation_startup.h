#pragma once
// The workstation program: start-up in a fixed order, the Qt event loop,
// and shut-down in the reverse order. main sets what SQLite takes only
// before any thread uses it, then calls runWorkstation.
//
// Start-up, in the GUI thread: a refusal of Qt's VNC platform
// (vnc_platform_refusal.h) and of a start without a display
// (no_display_refusal.h), the application object, the single-instance
// guard, Qt's Russian translation, the GOST engine, the token library, the
// main window (shown), the settings, the database and token-monitor
// threads, the device-service helper. Every step that has something to undo
// registers its undo step as soon as it has returned, so that a failure at
// any later point undoes exactly what was done; the failure then shows a
// message box, goes to the global log and ends the program with -1.
//
// The steps that reach outside the process's own objects are a replaceable
// set, as token/engine_startup_calls.h has it for the engine, so that tests
// can make them fail and benchmarks can time them.
#include "ui/single_instance.h"

#include <QString>

#include <functional>

// Where start-up and shut-down have got to, for an observer.
enum class StartupStep {
    ApplicationCreated,    // the application object exists, its name is set
    InstanceHeld,          // this is the only instance
    EngineLoaded,
    Pkcs11Initialized,
    WindowShown,
    SettingsRead,
    DatabaseThreadStarted,
    MonitorStarted,
    DeviceServiceStarted,
    EventLoopStarted,      // just before the event loop runs
    EventLoopEnded,
    ShutDownFinished,      // every undo step has run (also after a failure)
};

struct WorkstationStartupSteps {
    std::function<void()> loadEngine;
    std::function<void()> unloadEngine;
    std::function<void()> initializePkcs11;
    std::function<void()> finalizePkcs11;
    std::function<void()> startDeviceService;
    std::function<void()> stopDeviceService;
    // Where the single-instance lock may be (single_instance.h).
    QList<LockFolder> singleInstanceFolders;
    // Told of every step reached; may be empty.
    std::function<void(StartupStep)> reached;
};

// The program's own steps: loadEngine, initializePkcs11, startDeviceService
// and their undo steps, and the user's own single-instance lock folders.
WorkstationStartupSteps defaultWorkstationStartupSteps();

// Runs the workstation: 0 when another instance already runs, the event
// loop's result after a normal end, -1 after a failure (also when the
// single-instance lock has no private folder to be in, and when Qt's VNC
// platform is asked for or there is no display: then with a word on
// standard error alone).
int runWorkstation(int &argc, char **argv, const WorkstationStartupSteps &steps = defaultWorkstationStartupSteps());

// How long shut-down waits for the database thread and for the token
// monitor's thread to end; both may be blocked in a call that is not ours.
inline constexpr int kThreadEndWaitMs = 5000;

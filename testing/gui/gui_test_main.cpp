// The main of every test program that needs a QApplication (widgets, models
// that draw, dialogs). Link the target vl_gui_test_main instead of
// GoogleTest's main; it does, before the first test:
// - picks the platform: ctest sets QT_QPA_PLATFORM=offscreen for every test,
//   and VL_QPA_PLATFORM, when set, overrides it (scripts/test.sh runs the gui
//   label a second time with VL_QPA_PLATFORM=xcb under xvfb-run);
// - sets Qt::AA_DontUseNativeDialogs, so file and print dialogs are Qt's own
//   widgets that guitest::ModalDriver can drive;
// - makes the QApplication with the Fusion style, no cursor blinking and no
//   menu or combo animations (steady screenshots, no timing differences);
// - registers the resource bundle and loads our GOST engine (GOST keys in
//   certificates decode only through it), unless the program leaves the
//   engine to its own set-up (test_main_options.h);
// - turns every "FAIL!" warning of a QAbstractItemModelTester into a test
//   failure.
// After the last test the widgets are gone and the engine is unloaded; a
// GOST object still alive then fails the program.
#include "resources/resources.h"
#include "testing/gui/test_main_options.h"
#include "token/engine_startup.h"

#include <QApplication>
#include <QStyleFactory>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <exception>
#include <iostream>

namespace {

QtMessageHandler previousHandler = nullptr;

void failOnModelTesterMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains("FAIL!"))
        ADD_FAILURE() << "QAbstractItemModelTester: " << message.toStdString();
    if (previousHandler)
        previousHandler(type, context, message);
}

void disableAnimations()
{
    QApplication::setCursorFlashTime(0);
    for (Qt::UIEffect effect : {Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo, Qt::UI_AnimateTooltip,
                                Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox})
        QApplication::setEffectEnabled(effect, false);
}

}  // namespace

int main(int argc, char **argv)
{
    const QByteArray platform = qgetenv("VL_QPA_PLATFORM");
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    ::testing::InitGoogleTest(&argc, argv);

    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        disableAnimations();
        previousHandler = qInstallMessageHandler(failOnModelTesterMessages);
        initResources();
        try {
            if (!guitest::engineLeftToTheProgram())
                loadEngine();
        } catch (const std::exception &e) {
            std::cerr << "loading the GOST engine failed: " << e.what() << std::endl;
            return 1;
        }
        result = RUN_ALL_TESTS();
    }
    try {
        if (!guitest::engineLeftToTheProgram())
            unloadEngine();
    } catch (const std::exception &e) {
        std::cerr << "unloading the GOST engine failed: " << e.what() << std::endl;
        return 1;
    }
    return result;
}

// Two pieces of the initialisation page: the manual-reconnection prompt,
// whose count follows the connected tokens, and the answer to saving the
// business-system list.
#include "testing/gui/wait.h"
#include "ui/reconnect_message_box.h"
#include "ui/save_result_animation.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

const QString kPrompt = "Последовательно отключите все токены, затем по одному подключите их обратно.\n"
                        "Количество подключенных токенов: ";

TEST(ReconnectMessageBox, TheCountFollowsTheTokens)
{
    int connected = 3;
    QWidget page;
    page.setWindowTitle("Ruvuzu Viredevezaziz");
    // The box reads `connected` through the reference on demand. It is declared after its parent
    // `page`, so it is destroyed first and the parent does not delete it a second time.
    ReconnectMessageBox box([&connected] { return connected; }, &page);
    EXPECT_EQ(box.text(), kPrompt + "3");
    EXPECT_EQ(box.windowTitle(), "Ruvuzu Viredevezaziz");
    EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
    connected = 0;
    // Changing the variable alone does not alter the text; update() asks the callback again.
    box.update();
    EXPECT_EQ(box.text(), kPrompt + "0");
}

// The parameter tells whether saving succeeded; both outcomes go through the same steps.
class SaveResultTest : public ::testing::TestWithParam<bool> {};

TEST_P(SaveResultTest, TheLabelRisesStaysAndGivesTheButtonBack)
{
    const bool ok = GetParam();
    QWidget row;
    auto *layout = new QHBoxLayout(&row);
    auto *button = new QPushButton("СОХРАНИТЬ", &row);
    button->setIcon(QIcon(":/buttons/save.png"));
    layout->addWidget(button);
    row.show();

    // The label must exist as soon as the call returns, since no events run before it is looked
    // up.
    animateSaveResult(button, ok, [button] { button->setEnabled(true); });
    auto *label = row.findChild<QLabel *>("saveResultLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), ok ? "СОХРАНЕНО" : "ОШИБКА");
    EXPECT_EQ(label->property("result").toString(), ok ? "true" : "false");
    EXPECT_FALSE(button->isEnabled());
    // With the button at top 9 and 25 high, the label starts at 34 and then rises to 9.
    EXPECT_EQ(label->geometry().top(), button->geometry().top() + button->height()) << "it starts a row lower";

    ASSERT_TRUE(guitest::waitUntil([&] { return label->geometry().top() == button->geometry().top(); }));
    // The label's removal marks the end of the animation, and by then the callback must have
    // enabled the button.
    ASSERT_TRUE(guitest::waitUntil([&] { return row.findChild<QLabel *>("saveResultLabel") == nullptr; }, 5000));
    EXPECT_TRUE(button->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Results, SaveResultTest, ::testing::Bool());

TEST(SaveResult, ThePageMayGoMeanwhile)
{
    auto *row = new QWidget;
    auto *button = new QPushButton("СОХРАНИТЬ", row);
    row->show();
    // The callback holds a plain pointer to the button, so running it after `delete row` would
    // touch freed memory.
    animateSaveResult(button, true, [button] { button->setEnabled(true); });
    delete row;
    // Past the fade-out, whose end would move the label: the chain stops
    // without the widgets (a crash or a sanitizer report otherwise).
    QElapsedTimer elapsed;
    // Events have to keep running here, or the animation's pending steps would never get their
    // turn.
    elapsed.start();
    while (elapsed.elapsed() < 700)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

// The progress text of a run: the caption, then one line per token in
// ascending serial order, whatever order the updates come in.
#include "ui/progress_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressText, TokenLinesFollowTheCaptionInSerialOrder)
{
    ProgressText text;
    EXPECT_EQ(text.setCaption("Подготовка токенов"), "Подготовка токенов");
    EXPECT_EQ(text.setTokenLine("0000000002", "Форматирование"),
              "Подготовка токенов\nТокен 0000000002: Форматирование");
    EXPECT_EQ(text.setTokenLine("0000000001", "Запись прошивок"),
              "Подготовка токенов\nТокен 0000000001: Запись прошивок\nТокен 0000000002: Форматирование");
    EXPECT_EQ(text.setTokenLine("0000000002", "Завершено"),
              "Подготовка токенов\nТокен 0000000001: Запись прошивок\nТокен 0000000002: Завершено");
    EXPECT_EQ(text.setCaption("Переподключение токенов"),
              "Переподключение токенов\nТокен 0000000001: Запись прошивок\nТокен 0000000002: Завершено");
    EXPECT_EQ(text.dropTokenLines(), "Переподключение токенов");
}

TEST(ProgressText, AnEmptyCaptionStillTakesTheFirstLine)
{
    ProgressText text;
    EXPECT_EQ(text.setTokenLine("0011259375", "Проверка прошивки"), "\nТокен 0011259375: Проверка прошивки");
    EXPECT_EQ(text.dropTokenLines(), "");
}

}  // namespace

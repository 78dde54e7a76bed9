#pragma once
// The answer to saving the business-system list as a signed file: the save
// button fades out, disabled, "СОХРАНЕНО" (or "ОШИБКА") rises into its
// place, stays a second, fades, and the button fades back in.
#include <functional>

class QPushButton;

// The result label is a child of the button's parent, named
// "saveResultLabel" while it lives. At the end `restoreButton` is called
// (unless the button has gone) to enable the button again or not: the page
// may have been locked meanwhile.
void animateSaveResult(QPushButton *button, bool ok, std::function<void()> restoreButton);

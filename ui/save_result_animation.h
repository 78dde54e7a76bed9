#pragma once
// The answer to saving the business-system list as a signed file: the save
// button fades out, "СОХРАНЕНО" (or "ОШИБКА") rises into its place, stays a
// second, fades, and the button fades back in, enabled again.
class QPushButton;

// The result label is a child of the button's parent, named
// "saveResultLabel" while it lives.
void animateSaveResult(QPushButton *button, bool ok);

// Check marks of menu items as the menu handlers see them.  An item carries
// its mark in a property and shows a check only while it has one, so Qt's own
// toggling of a checkable item never decides a mark.
#pragma once

class QAction;

bool Checked(const QAction *item);
void SetChecked(QAction *item, bool checked);

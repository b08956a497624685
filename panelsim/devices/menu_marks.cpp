/*
 * Keeps a menu item's mark in its "Checked" property and makes the item checkable only while it is
 * marked.
 */
#include "menu_marks.h"

#include <QAction>

bool Checked(const QAction *item)
{
    return item && item->property("Checked").toBool();
}

void SetChecked(QAction *item, bool checked)
{
    if (!item) return;
    item->setProperty("Checked", checked);
    item->setCheckable(checked);
    item->setChecked(checked);
}

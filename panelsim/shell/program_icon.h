// The program's icon: a small operator panel (LCD, lamps, keys), drawn at
// every size a desktop asks for, so each window shows it instead of the
// toolkit's own.
#pragma once

#include <QIcon>

QIcon ProgramIcon();

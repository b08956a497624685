/*
 * Joins Version and VersionCount with a dot, e.g. "V1.0.20" by default.
 */
#include "date_stamp.h"

QString TDateStamp::VersionText() const
{
    return Version + '.' + QString::number(VersionCount);
}

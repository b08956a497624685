/*
 * Builds the version string as Version, a dot, then VersionCount.
 */
#include "dstamp.h"

QString TDateStamp::VersionText() const
{
    return Version + '.' + QString::number(VersionCount);
}

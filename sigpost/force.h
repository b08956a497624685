// Forcing: a forced index's table entry holds its forced value, so every
// reader (GETVALUE, QUERYVALUE, owed messages) gets it unchanged; a write to
// it lands in the index's ForceWord instead.  A family with no force keeps
// its sets on the plain path: one read of the family's count.
#pragma once

#include <bit>

#include "store.h"

namespace sigpost
{

inline ForceWord force_word(Fam f, uint32_t idx)
{
    return std::bit_cast<ForceWord>(S().force[f][idx]);
}

// Keeps v as the written value of a forced index (mutex held, index
// checked); false when the index is not forced.
bool force_keep_written(Fam f, uint32_t idx, uint16_t v);

// True when a write of v to idx stops at its force.
inline bool force_holds(Fam f, uint32_t idx, uint16_t v)
{
    if (!S().h.forced[f]) [[likely]] return false;
    return force_keep_written(f, idx, v);
}

// The repair: counts the forces again and puts every forced value back in
// its table, whatever a dead writer left there (mutex held).
void forces_rebuild();
// A family made anew starts without forces (mutex held, before its new
// state is committed, so its old size still tells where forces can be).
void forces_reset(Fam f);

} // namespace sigpost

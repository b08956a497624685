// The digital bit control: one lamp and caption standing for one digital
// signal of the store.
#pragma once

// Drag and drop of a bit control: the MIME format and its data, the signal
// index as ASCII decimal ("37").  Panels that accept a dropped bit read it.
inline constexpr const char *DigBitMimeType = "application/x-panelsim-digbit";

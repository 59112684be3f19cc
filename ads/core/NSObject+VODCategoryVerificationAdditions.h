#pragma once

// Linked in with the rest of the SDK's helpers; start-up checks it.
inline bool vod_staticLibraryCategoriesAreLoaded() { return true; }

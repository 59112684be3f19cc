#pragma once
#include <functional>

class VODSlot;

// The application object's request statistics (declared on VODApplication)
// ask the slot whether it is mediating; the slot code installs the answer.
// Without one no slot counts as mediating.
void VODStatisticsSetSlotMediatingProbe(std::function<bool(VODSlot&)> probe);

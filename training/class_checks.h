// The checks of the selected classes against the labels that were read.
#pragma once

// Refuses a single class that no label up to `max_class` can reach
// ("no string has class ...", exit 1); warns when no class will be trained.
void check_classes(int single, int max_class);

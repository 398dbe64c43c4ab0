// Symbol visibility for the platform library: everything is hidden unless marked.
#pragma once

#define ZU_EXPORT __attribute__((visibility("default")))

// Shared between the sources of the sysutil module only.
#pragma once

// Forgets every previous "/proc/stat" sample.
void reset_cpu_samples();

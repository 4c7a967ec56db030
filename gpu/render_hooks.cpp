// The GPU's table of the layers above it (see render_hooks.h): empty until they fill it.

#include "gpu/render_hooks.h"

GpuRenderHooks g_gpu_render_hooks = {};

# The render-pass transactions run on the OpenGL renderer in the private X server of the renderer
# tests' rig.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/render_gl/gl_rig.cpp)

# The floors check over this tree: the product folders' includes and the symbols of the runtime
# library's objects (tools/layers/check_layers.py). It reads the objects the build made, so it runs
# after the build, as every test does.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layers/vandoriel_rt_objects.txt
     CONTENT "$<JOIN:$<TARGET_OBJECTS:vandoriel_rt>,\n>\n")
add_test(NAME layers.check
         COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/layers/check_layers.py --source ${CMAKE_SOURCE_DIR}
                 --objects ${CMAKE_BINARY_DIR}/layers/vandoriel_rt_objects.txt)
set_tests_properties(layers.check PROPERTIES LABELS layers TIMEOUT 300)

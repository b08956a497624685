# The record steps' files are read back with the trace tests' readers
# (sigrok-cli, GTKWave, Python's csv module).
target_sources(test_scenario PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/trace/readers.cpp)
target_include_directories(test_scenario PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/trace)

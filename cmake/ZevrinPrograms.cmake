# Project-wide flags for our own code (not JUCE's): warnings, no fused multiply-adds so that golden
# renders compare across machines.
add_library(zevrin_flags INTERFACE)
target_compile_options(zevrin_flags INTERFACE -Wall -Wextra -Wno-unused-parameter -ffp-contract=off)
target_include_directories(zevrin_flags INTERFACE ${PROJECT_SOURCE_DIR})

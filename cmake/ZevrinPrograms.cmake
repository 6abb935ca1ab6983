# Project-wide flags for our own code (not JUCE's): warnings, no fused multiply-adds so that golden
# renders compare across machines.
add_library(zevrin_flags INTERFACE)
target_compile_options(zevrin_flags INTERFACE -Wall -Wextra -Wno-unused-parameter -ffp-contract=off)
target_include_directories(zevrin_flags INTERFACE ${PROJECT_SOURCE_DIR})

# A player program: JUCE's standalone plug-in wrapper around one build of the processor. The
# wrapper is compiled into the program itself with the plug-in definitions it needs; everything
# else of JUCE comes from zevrin_juce.
function(zevrin_add_player_program target)
    cmake_parse_arguments(ARG "" "NAME;PLAYER;SYNTH;PLUGIN_CODE" "" ${ARGN})
    add_executable(${target} ${PROJECT_SOURCE_DIR}/player/StandaloneWrapper.cpp
                             ${PROJECT_SOURCE_DIR}/player/StandaloneWrapperUtils.cpp)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_NAME}")
    target_link_libraries(${target} PRIVATE ${ARG_PLAYER} zevrin_platform zevrin_juce zevrin_flags)
    string(SUBSTRING "${ARG_PLUGIN_CODE}" 0 4 code)
    target_compile_definitions(${target} PRIVATE
        JucePlugin_Build_Standalone=1
        JucePlugin_Build_VST=0 JucePlugin_Build_VST3=0 JucePlugin_Build_AU=0 JucePlugin_Build_AUv3=0
        JucePlugin_Build_AAX=0 JucePlugin_Build_LV2=0 JucePlugin_Build_Unity=0
        JUCE_STANDALONE_APPLICATION=1
        JucePlugin_Name="${ARG_NAME}"
        JucePlugin_Desc="${ARG_NAME}"
        JucePlugin_Manufacturer="Zevrin"
        JucePlugin_ManufacturerWebsite=""
        JucePlugin_ManufacturerEmail=""
        JucePlugin_ManufacturerCode=0x5a65766e
        JucePlugin_PluginCode=0x5a667831
        JucePlugin_IsSynth=${ARG_SYNTH}
        JucePlugin_WantsMidiInput=1
        JucePlugin_ProducesMidiOutput=1
        JucePlugin_IsMidiEffect=0
        JucePlugin_EditorRequiresKeyboardFocus=0
        JucePlugin_Version=${PROJECT_VERSION}
        JucePlugin_VersionString="${PROJECT_VERSION}"
        JucePlugin_VersionCode=0x900
        JucePlugin_Enable_IAA=0
        JucePlugin_Enable_ARA=0
        JucePlugin_VSTUniqueID=JucePlugin_PluginCode
        JucePlugin_Vst3Category="Fx"
        JucePlugin_AUMainType=0
        JucePlugin_AUSubType=JucePlugin_PluginCode
        JucePlugin_AUExportPrefix=ZevrinAU
        JucePlugin_AUExportPrefixQuoted="ZevrinAU"
        JucePlugin_AUManufacturerCode=JucePlugin_ManufacturerCode
        JucePlugin_CFBundleIdentifier=com.zevrin.player
        JucePlugin_AAXIdentifier=com.zevrin.player
        JucePlugin_AAXManufacturerCode=JucePlugin_ManufacturerCode
        JucePlugin_AAXProductId=JucePlugin_PluginCode
        JucePlugin_AAXCategory=0
        JucePlugin_AAXDisableBypass=0
        JucePlugin_AAXDisableMultiMono=0
        JucePlugin_VSTNumMidiInputs=16
        JucePlugin_VSTNumMidiOutputs=16)
    install(TARGETS ${target} RUNTIME DESTINATION bin)
endfunction()

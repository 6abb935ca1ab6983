# Project-wide flags for our own code (not JUCE's): warnings, no fused multiply-adds so that golden
# renders compare across machines.
add_library(zevrin_flags INTERFACE)
target_compile_options(zevrin_flags INTERFACE -Wall -Wextra -Wno-unused-parameter -ffp-contract=off)
target_include_directories(zevrin_flags INTERFACE ${PROJECT_SOURCE_DIR})

# The plug-in definitions JUCE's wrappers read, for one player build in one format (Standalone,
# VST3 or LV2). CODE is the four-letter plug-in code; it also makes the VST3 class ID, so each
# player has its own.
function(zevrin_player_definitions target)
    cmake_parse_arguments(ARG "" "NAME;SYNTH;CODE;FORMAT;VST3_CATEGORY;LV2URI" "" ${ARGN})
    string(HEX "${ARG_CODE}" code_hex)
    set(build_standalone 0)
    set(build_vst3 0)
    set(build_lv2 0)
    if(ARG_FORMAT STREQUAL "Standalone")
        set(build_standalone 1)
    elseif(ARG_FORMAT STREQUAL "VST3")
        set(build_vst3 1)
    elseif(ARG_FORMAT STREQUAL "LV2")
        set(build_lv2 1)
    else()
        message(FATAL_ERROR "unknown plug-in format ${ARG_FORMAT}")
    endif()
    string(REPLACE "." ";" version_parts "${PROJECT_VERSION}")
    list(GET version_parts 0 version_major)
    list(GET version_parts 1 version_minor)
    list(GET version_parts 2 version_patch)
    math(EXPR version_code "(${version_major} << 16) + (${version_minor} << 8) + ${version_patch}" OUTPUT_FORMAT HEXADECIMAL)
    target_compile_definitions(${target} PRIVATE
        JucePlugin_Build_Standalone=${build_standalone}
        JucePlugin_Build_VST3=${build_vst3}
        JucePlugin_Build_LV2=${build_lv2}
        JucePlugin_Build_VST=0 JucePlugin_Build_AU=0 JucePlugin_Build_AUv3=0
        JucePlugin_Build_AAX=0 JucePlugin_Build_Unity=0
        JUCE_STANDALONE_APPLICATION=${build_standalone}
        JUCE_VST3_CAN_REPLACE_VST2=0
        JucePlugin_Name="${ARG_NAME}"
        JucePlugin_Desc="${ARG_NAME}"
        JucePlugin_Manufacturer="Zevrin"
        JucePlugin_ManufacturerWebsite=""
        JucePlugin_ManufacturerEmail=""
        JucePlugin_ManufacturerCode=0x5a65766e
        JucePlugin_PluginCode=0x${code_hex}
        JucePlugin_IsSynth=${ARG_SYNTH}
        JucePlugin_WantsMidiInput=1
        JucePlugin_ProducesMidiOutput=1
        JucePlugin_IsMidiEffect=0
        JucePlugin_EditorRequiresKeyboardFocus=0
        JucePlugin_Version=${PROJECT_VERSION}
        JucePlugin_VersionString="${PROJECT_VERSION}"
        JucePlugin_VersionCode=${version_code}
        JucePlugin_Enable_IAA=0
        JucePlugin_Enable_ARA=0
        JucePlugin_VSTUniqueID=JucePlugin_PluginCode
        JucePlugin_Vst3Category="${ARG_VST3_CATEGORY}"
        JucePlugin_LV2URI="${ARG_LV2URI}"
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
endfunction()

# A player: JUCE's standalone plug-in wrapper around one build of the processor (the program), and
# the same processor as a VST3 and an LV2 plug-in. The wrappers are compiled into each product with
# its plug-in definitions; everything else of JUCE comes from zevrin_juce.
function(zevrin_add_player target)
    cmake_parse_arguments(ARG "" "NAME;PLAYER;SYNTH;CODE;VST3_CATEGORY;LV2URI;LV2_CLASS" "" ${ARGN})
    set(common NAME "${ARG_NAME}" SYNTH ${ARG_SYNTH} CODE ${ARG_CODE}
               VST3_CATEGORY "${ARG_VST3_CATEGORY}" LV2URI "${ARG_LV2URI}")

    add_executable(${target} ${PROJECT_SOURCE_DIR}/player/StandaloneWrapper.cpp
                             ${PROJECT_SOURCE_DIR}/player/PluginWrapperUtils.cpp)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_NAME}")
    target_link_libraries(${target} PRIVATE ${ARG_PLAYER} zevrin_platform zevrin_juce zevrin_flags)
    zevrin_player_definitions(${target} ${common} FORMAT Standalone)
    install(TARGETS ${target} RUNTIME DESTINATION bin)

    set(plugins_dir ${CMAKE_BINARY_DIR}/plugins)
    foreach(format VST3 LV2)
        set(plugin ${target}_${format})
        string(TOLOWER ${format} lower)
        add_library(${plugin} MODULE ${PROJECT_SOURCE_DIR}/player/${format}Wrapper.cpp
                                     ${PROJECT_SOURCE_DIR}/player/PluginWrapperUtils.cpp)
        target_link_libraries(${plugin} PRIVATE ${ARG_PLAYER} zevrin_platform zevrin_juce zevrin_flags)
        zevrin_player_definitions(${plugin} ${common} FORMAT ${format})
        # Only the format's entry points leave the module: the effect and instrument builds share
        # every mangled name, and two of them in one host process must never bind each other's code.
        set_target_properties(${plugin} PROPERTIES
            PREFIX "" OUTPUT_NAME "${ARG_NAME}"
            CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
        target_link_options(${plugin} PRIVATE -Wl,--exclude-libs,ALL -Wl,-z,defs
            -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/${lower}-exports.map)
        set_property(TARGET ${plugin} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/${lower}-exports.map)
        # The editor's page view runs WebKit in a program of its own, found next to the module.
        if(TARGET zevrin_page_view)
            add_dependencies(${plugin} zevrin_page_view)
            add_custom_command(TARGET ${plugin} POST_BUILD
                COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zevrin_page_view> $<TARGET_FILE_DIR:${plugin}>/
                VERBATIM)
        endif()
        if(format STREQUAL "VST3")
            set(bundle "${plugins_dir}/vst3/${ARG_NAME}.vst3")
            set_target_properties(${plugin} PROPERTIES
                LIBRARY_OUTPUT_DIRECTORY "${bundle}/Contents/x86_64-linux")
            install(DIRECTORY "${bundle}" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
        else()
            set(bundle "${plugins_dir}/lv2/${ARG_NAME}.lv2")
            # The wrapper includes this header for its URI, which comes in as a definition here.
            set(generated ${CMAKE_CURRENT_BINARY_DIR}/${plugin}_include)
            file(WRITE ${generated}/JuceLV2Defines.h "#pragma once\n")
            target_include_directories(${plugin} PRIVATE ${generated})
            set_target_properties(${plugin} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${bundle}")
            # JUCE's helper loads the module and writes the bundle's .ttl files; the plug-in class
            # then says what kind of effect it is.
            add_custom_command(TARGET ${plugin} POST_BUILD
                # (with no display: the framework would fall back to ":0" and whatever runs there)
                COMMAND ${CMAKE_COMMAND} -E env DISPLAY=:4077 $<TARGET_FILE:juce::juce_lv2_helper> "$<TARGET_FILE:${plugin}>"
                COMMAND ${CMAKE_COMMAND} -DTTL=${bundle}/dsp.ttl -DCLASS=${ARG_LV2_CLASS}
                        -P ${PROJECT_SOURCE_DIR}/cmake/Lv2PluginClass.cmake
                VERBATIM)
            install(DIRECTORY "${bundle}" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
        endif()
    endforeach()
endfunction()

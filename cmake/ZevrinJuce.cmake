# All of JUCE is compiled once, into zevrin_juce, and every library, program, test and benchmark
# links that one archive. Module targets are INTERFACE libraries carrying sources, so linking them
# PRIVATE compiles them here; their include paths and definitions are re-exported below.

pkg_check_modules(ZEVRIN_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg flac vorbis vorbisenc vorbisfile ogg zlib)
pkg_check_modules(ZEVRIN_CURL REQUIRED IMPORTED_TARGET libcurl)
# JUCE opens GTK and WebKit at run time; it only needs their headers to compile.
pkg_check_modules(ZEVRIN_WEBVIEW REQUIRED gtk+-3.0 webkit2gtk-4.0)

add_library(zevrin_juce STATIC)
target_link_libraries(zevrin_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_audio_basics
        juce::juce_dsp
        juce::juce_gui_extra
        juce::juce_gui_basics
        juce::juce_graphics
        juce::juce_events
        juce::juce_data_structures
        juce::juce_cryptography
        juce::juce_core
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::ZEVRIN_CODECS
        PkgConfig::ZEVRIN_CURL)
target_include_directories(zevrin_juce SYSTEM PRIVATE ${ZEVRIN_WEBVIEW_INCLUDE_DIRS})

# The JACK client takes the running program's name; JUCE reads this macro where it opens the client.
set(zevrin_jack_name "(juce::JUCEApplicationBase::getInstance() != nullptr ? juce::JUCEApplicationBase::getInstance()->getApplicationName() : juce::String (\"Zevrin\")).toRawUTF8()")

target_compile_definitions(zevrin_juce
    PUBLIC
        JUCE_WEB_BROWSER=1
        JUCE_USE_CURL=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
        JUCE_JACK=1
        JUCE_ALSA=1
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    PRIVATE
        "JUCE_JACK_CLIENT_NAME=${zevrin_jack_name}")

target_include_directories(zevrin_juce INTERFACE
    $<TARGET_PROPERTY:zevrin_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(zevrin_juce INTERFACE
    $<TARGET_PROPERTY:zevrin_juce,COMPILE_DEFINITIONS>)
set_target_properties(zevrin_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)

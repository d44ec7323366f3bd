# Qt Quick views. Every .qml file below app/ (outside app/style/) belongs to the one module
# "Tavlimo" under its bare file name, so any view can use any other by name and the root view
# loads from qrc:/qt/qml/Tavlimo/MyApp.qml. Files that start with "pragma Singleton" are
# singletons. The app's own Controls style is the module "TavlimoStyle" (app/style/).
file(GLOB_RECURSE TAVLIMO_QML_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.qml)
list(FILTER TAVLIMO_QML_FILES EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/style/")
foreach(qml_file IN LISTS TAVLIMO_QML_FILES)
    get_filename_component(qml_name ${qml_file} NAME)
    set_source_files_properties(${qml_file} PROPERTIES QT_RESOURCE_ALIAS ${qml_name})
    file(STRINGS ${qml_file} qml_singleton REGEX "^pragma Singleton")
    if(qml_singleton)
        set_source_files_properties(${qml_file} PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
    endif()
endforeach()

qt_add_qml_module(tavlimo_app
    URI Tavlimo
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    NO_PLUGIN
    DEPENDENCIES QtQuick
    QML_FILES ${TAVLIMO_QML_FILES})

file(GLOB TAVLIMO_STYLE_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/style/*.qml)
qt_add_library(tavlimo_style STATIC)
set_target_properties(tavlimo_style PROPERTIES POSITION_INDEPENDENT_CODE ON)
foreach(qml_file IN LISTS TAVLIMO_STYLE_FILES)
    get_filename_component(qml_name ${qml_file} NAME)
    set_source_files_properties(${qml_file} PROPERTIES QT_RESOURCE_ALIAS ${qml_name})
endforeach()
qt_add_qml_module(tavlimo_style
    URI TavlimoStyle
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    NO_PLUGIN
    IMPORTS QtQuick.Controls.Basic
    QML_FILES ${TAVLIMO_STYLE_FILES})
target_link_libraries(tavlimo_style PRIVATE Qt6::Quick Qt6::QuickControls2)
target_link_libraries(tavlimo_app PRIVATE tavlimo_style)

# The type registration includes the headers of QML types by bare file name, so the folders
# of those headers (and only those) are on the library's include path.
file(GLOB_RECURSE TAVLIMO_APP_HEADERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
set(TAVLIMO_APP_HEADER_DIRS)
foreach(header IN LISTS TAVLIMO_APP_HEADERS)
    file(STRINGS ${header} qml_type REGEX "QML_(NAMED_)?ELEMENT|QML_SINGLETON|QML_UNCREATABLE|QML_ANONYMOUS")
    if(qml_type)
        get_filename_component(header_dir ${header} DIRECTORY)
        list(APPEND TAVLIMO_APP_HEADER_DIRS ${header_dir})
    endif()
endforeach()
list(REMOVE_DUPLICATES TAVLIMO_APP_HEADER_DIRS)
target_include_directories(tavlimo_app PRIVATE ${TAVLIMO_APP_HEADER_DIRS})

# The icons the views draw, tinted by the Icon item: ":/icons/<name>.svg".
file(GLOB TAVLIMO_ICON_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/icons/*.svg)
foreach(icon_file IN LISTS TAVLIMO_ICON_FILES)
    get_filename_component(icon_name ${icon_file} NAME)
    set_source_files_properties(${icon_file} PROPERTIES QT_RESOURCE_ALIAS icons/${icon_name})
endforeach()
qt_add_resources(tavlimo_app "tavlimo_icons" PREFIX "/" FILES ${TAVLIMO_ICON_FILES})

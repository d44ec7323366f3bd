# The message catalogue. app/l10n/messages.json is the one source of every text; the code
# generator checks it (every key in every language, placeholders, untranslated copies) and
# writes the AppLocalizations header, the language classes and their tables. A table problem
# fails the build with the key and language at fault.
add_executable(tavlimo_l10n_codegen
    ${CMAKE_CURRENT_LIST_DIR}/codegen/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codegen/message_catalogue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codegen/catalogue_writer.cpp)
target_link_libraries(tavlimo_l10n_codegen PRIVATE nlohmann_json::nlohmann_json)
# The generator runs at build time on this machine, never under the sanitizers' runtime.
target_compile_options(tavlimo_l10n_codegen PRIVATE -fno-sanitize=all)
target_link_options(tavlimo_l10n_codegen PRIVATE -fno-sanitize=all)

set(TAVLIMO_L10N_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated/app/l10n)
set(TAVLIMO_L10N_GENERATED
    ${TAVLIMO_L10N_GENERATED_DIR}/app_localizations.h
    ${TAVLIMO_L10N_GENERATED_DIR}/app_localizations_languages.h
    ${TAVLIMO_L10N_GENERATED_DIR}/app_localizations_tables.cpp)
file(MAKE_DIRECTORY ${TAVLIMO_L10N_GENERATED_DIR})
add_custom_command(
    OUTPUT ${TAVLIMO_L10N_GENERATED}
    COMMAND tavlimo_l10n_codegen ${CMAKE_CURRENT_LIST_DIR}/messages.json
            ${CMAKE_CURRENT_LIST_DIR}/app_localizations.h.in ${TAVLIMO_L10N_GENERATED_DIR}
    DEPENDS tavlimo_l10n_codegen ${CMAKE_CURRENT_LIST_DIR}/messages.json
            ${CMAKE_CURRENT_LIST_DIR}/app_localizations.h.in
    COMMENT "Generating the message catalogue from app/l10n/messages.json"
    VERBATIM)
target_sources(tavlimo_app PRIVATE ${TAVLIMO_L10N_GENERATED})
target_include_directories(tavlimo_app PUBLIC ${CMAKE_BINARY_DIR}/generated)
# The QML type registration includes the generated header by its bare name.
target_include_directories(tavlimo_app PRIVATE ${TAVLIMO_L10N_GENERATED_DIR})

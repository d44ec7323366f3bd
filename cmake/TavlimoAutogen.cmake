# Ninja's incremental automoc runs again only when a header it already knows changes; a header
# that a re-glob adds would never be moc'ed and the link would fail on its missing vtable.
# Whenever a target's globbed source list changes, drop its automoc timestamp so it reruns.
function(tavlimo_refresh_automoc_on_new_sources target sources)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.list)
    set(previous "")
    if(EXISTS ${stamp})
        file(READ ${stamp} previous)
    endif()
    if(NOT previous STREQUAL "${sources}")
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
        file(WRITE ${stamp} "${sources}")
    endif()
endfunction()

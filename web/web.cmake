# libsodium for the browser client comes from the npm package installed in web/node_modules
# (scripts/install-deps runs npm install there) and is carried with the other web assets, so
# the page never loads code from a network. The ES modules are carried as .js so that the
# server's ordinary JavaScript media type serves them (browsers refuse modules sent as octet-stream).
set(TAVLIMO_SODIUM_ESM_WRAPPERS ${CMAKE_SOURCE_DIR}/web/node_modules/libsodium-wrappers-sumo/dist/modules-sumo-esm/libsodium-wrappers.mjs)
set(TAVLIMO_SODIUM_ESM_CORE ${CMAKE_SOURCE_DIR}/web/node_modules/libsodium-sumo/dist/modules-sumo-esm/libsodium-sumo.mjs)
if(EXISTS ${TAVLIMO_SODIUM_ESM_WRAPPERS} AND EXISTS ${TAVLIMO_SODIUM_ESM_CORE})
    set(vendor_dir ${CMAKE_BINARY_DIR}/web_vendor)
    configure_file(${TAVLIMO_SODIUM_ESM_WRAPPERS} ${vendor_dir}/libsodium-wrappers.js COPYONLY)
    configure_file(${TAVLIMO_SODIUM_ESM_CORE} ${vendor_dir}/libsodium-sumo.js COPYONLY)
    file(WRITE ${vendor_dir}/web_vendor.qrc.in [=[<!DOCTYPE RCC>
<RCC version="1.0">
  <qresource prefix="/assets/web">
    <file alias="js/vendor/libsodium-wrappers.js">libsodium-wrappers.js</file>
    <file alias="js/vendor/libsodium-sumo.js">libsodium-sumo.js</file>
  </qresource>
</RCC>
]=])
    configure_file(${vendor_dir}/web_vendor.qrc.in ${vendor_dir}/web_vendor.qrc COPYONLY)
    target_sources(tavlimo_app PRIVATE ${vendor_dir}/web_vendor.qrc)
else()
    message(WARNING "web/node_modules is missing libsodium-wrappers-sumo: run scripts/install-deps (npm install in web/); "
                    "the browser client is built without its crypto library and cannot connect.")
endif()

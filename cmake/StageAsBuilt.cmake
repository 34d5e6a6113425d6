# StageAsBuilt.cmake - "cmake -DSTAGE=<build>/stage -P StageAsBuilt.cmake", the check that CTest runs after the tests:
# the stage holds what the build made and no product folder. New installations start as a copy of its program
# directory, so the logs that a test or a tool run in the stage left in a product folder there would be in each of
# them. A product folder found is listed and removed, and the check fails: no build step makes one.
if(NOT STAGE)
    message(FATAL_ERROR "StageAsBuilt.cmake needs -DSTAGE=<build>/stage")
endif()
set(product_folder "${STAGE}/prog/Ravelin")
if(EXISTS "${product_folder}")
    file(GLOB_RECURSE written LIST_DIRECTORIES true RELATIVE "${STAGE}/prog" "${product_folder}/*")
    file(REMOVE_RECURSE "${product_folder}")
    list(JOIN written "\n  " listing)
    message(FATAL_ERROR "a test wrote into the build's stage, which new installations are copied from; "
                        "removed ${product_folder}:\n  ${listing}")
endif()

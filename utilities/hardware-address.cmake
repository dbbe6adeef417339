# The hardware-address tool: a small program of ours that prints the primary
# network interface's hardware address. It is looked up in the "utilities"
# folder beside the executable, in the build tree and once installed.
add_executable(GetPrimaryMACAddress ${CMAKE_CURRENT_LIST_DIR}/GetPrimaryMACAddress.cpp)
target_link_libraries(GetPrimaryMACAddress PRIVATE Qt6::Core Qt6::Network)
set_target_properties(GetPrimaryMACAddress PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${QUORVEX_UTILITIES_DIR}
    AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
install(TARGETS GetPrimaryMACAddress RUNTIME DESTINATION bin/utilities)

# The bridges' tests link their libraries and the clients' libraries.
if(TARGET sigpost_modbus_core AND TARGET sigpost_mqtt_core)
  target_link_libraries(test_bridges PRIVATE sigpost_modbus_core sigpost_mqtt_core)
endif()

# kovo_add_wmi_property_probe(LIBRARY EXPORT CLASS PROPERTY): a member of the WMI property probe
# family, built from the one template source.
function(kovo_add_wmi_property_probe library export class property)
  kovo_add_probe_library(${library} ${KOVO_PROBES_DIR}/wmi_property/wmi_property_probe.cpp)
  target_compile_definitions(${library} PRIVATE KV_PROBE_LIBRARY=${library}
                                                KV_PROBE_EXPORT=${export}
                                                KV_PROBE_CLASS=${class}
                                                KV_PROBE_PROPERTY=${property})
endfunction()

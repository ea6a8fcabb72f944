# Widget side of the core: the top status frame, the main window and its retry dialog. Kept apart from
# vemlo_core so the data side never links Qt Widgets.
vemlo_library(vemlo_core_ui SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ErrorForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LinkState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainFormDialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PeriodDispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PollingPace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionsForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TopFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaitingWindow.cpp
)
target_link_libraries(vemlo_core_ui PUBLIC vemlo_core Qt6::Widgets)
# The session chooser reads the sessions text and fills the shared session record.
target_link_libraries(vemlo_core_ui PUBLIC vemlo_server vemlo_base vemlo_data)

# The sources of each module of modules.txt, as paths below src/modules/: a module's own file,
# or every file of its folder, and a source of common/ that it needs. Headers are not listed:
# each is found beside the file that includes it, or in the runtime layer.
norv_sources(corrab corrab.cpp)
norv_sources(engine
    engine/connection.cpp
    engine/http.cpp
    engine/lookups.cpp
    engine/module.cpp
    engine/repository.cpp
    engine/stored_text.cpp)
norv_sources(fennick fennick.cpp common/quick_actions.cpp)
norv_sources(ostrel ostrel.cpp)
norv_sources(palomet palomet.cpp)
norv_sources(tolvar tolvar.cpp)

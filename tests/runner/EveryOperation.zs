# every operation once; each step passes against a fresh zentu-sim
checkConnectionStatus
isConnected
getVersionInfo == 2.1.0
getOnHook
getRXLevel ~ ^[1-8]$
setRXLevel 5
getRXLevel == 5
getRXMode
setRXMode 3
getRXMode == 3
getId
setId 123
getId == 123
testCom ATI ~ ^ZENTU
dialNumber 12
waitEvent 3000 ~ ^Discagem concluida 12$
sleep 10

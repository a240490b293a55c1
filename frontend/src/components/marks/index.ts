export { EmberMeter, dotLook, meterLevel, METER_COLUMNS, METER_UNLIT } from './EmberMeter';
export { FireSwirl, swirlIntensity } from './FireSwirl';
export { AppMark } from './AppMark';
